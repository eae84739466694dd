import QtQuick
import QtTest
import Veltrana

// The four navigation operations, carried out on the frame's real StackView.
TestCase {
    id: testCase
    name: "Navigation"
    width: 800
    height: 600
    when: windowShown

    Component {
        id: frameComponent
        AppFrame {
            width: 800
            height: 600
        }
    }

    Component {
        id: dialogComponent
        QtObject {
            property bool closed: false
            function close() {
                closed = true;
            }
        }
    }

    function makeFrame(route: string): AppFrame {
        const frame = createTemporaryObject(frameComponent, testCase, {
            initialRoute: route
        });
        verify(frame);
        return frame;
    }

    function screensOf(frame: AppFrame): list<string> {
        const names = [];
        for (let i = 0; i < frame.stack.depth; ++i)
            names.push(frame.stack.get(i).objectName);
        return names;
    }

    function test_operations_data() {
        return [
            { tag: "push keeps the screen beneath", steps: [["push", "/register"]],
              expected: ["loginScreen", "registerScreen"] },
            { tag: "push towards each other", steps: [["push", "/register"], ["push", "/login"]],
              expected: ["loginScreen", "registerScreen", "loginScreen"] },
            { tag: "replace topmost keeps routes beneath", steps: [["push", "/register"], ["replaceTop", "/home"]],
              expected: ["loginScreen", "installFolderScreen"] },
            { tag: "replace all leaves one route", steps: [["push", "/register"], ["push", "/home"], ["replaceAll", "/servers"]],
              expected: ["serverListScreen"] },
            { tag: "pop removes the topmost", steps: [["push", "/register"], ["pop"]],
              expected: ["loginScreen"] },
            { tag: "pop keeps the last route", steps: [["pop"]],
              expected: ["loginScreen"] },
            { tag: "unknown route is refused", steps: [["push", "/nowhere"], ["replaceAll", "servers"], ["replaceTop", "/Login"]],
              expected: ["loginScreen"] }
        ];
    }

    function test_operations(data) {
        const frame = makeFrame("/login");
        compare(screensOf(frame), ["loginScreen"]);
        for (const step of data.steps) {
            if (step[0] === "pop") {
                Navigator.pop();
                continue;
            }
            const known = VeltranaApp.pageForRoute(step[1]).toString() !== "";
            compare(Navigator[step[0]](step[1]), known, step.join(" "));
        }
        compare(screensOf(frame), data.expected);
        compare(frame.stack.currentItem.objectName, data.expected[data.expected.length - 1]);
    }

    function test_opening_a_route_makes_a_fresh_screen() {
        const frame = makeFrame("/login");
        Navigator.push("/register");
        const first = frame.stack.currentItem;
        Navigator.pop();
        Navigator.push("/register");
        verify(frame.stack.currentItem !== first);
        compare(frame.stack.depth, 2);
    }

    function test_start_up_screen_leads_on_by_replacing_the_stack() {
        const frame = makeFrame(VeltranaApp.initialRoute);
        compare(VeltranaApp.initialRoute, "/");
        compare(frame.stack.get(0).objectName, "initialScreen");
        tryCompare(frame.stack, "depth", 1);
        tryVerify(() => frame.stack.currentItem.objectName === "loginScreen");
    }

    function test_pop_closes_the_topmost_dialog_first() {
        const frame = makeFrame("/login");
        Navigator.push("/register");
        const lower = createTemporaryObject(dialogComponent, testCase);
        const upper = createTemporaryObject(dialogComponent, testCase);
        Navigator.dialogOpened(lower);
        Navigator.dialogOpened(upper);

        Navigator.pop();
        verify(upper.closed);
        verify(!lower.closed);
        compare(frame.stack.depth, 2);

        Navigator.dialogClosed(lower); // closed by its own button
        Navigator.pop();
        verify(!lower.closed);
        compare(screensOf(frame), ["loginScreen"]);
    }
}
