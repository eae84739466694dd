pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Veltrana.Style

// Messages queue up and show one after another, in order, each for the snackbar's duration.
Item {
    id: root
    width: 600
    height: 200

    TestCase {
        id: testCase
        name: "StyleSnackbar"
        when: windowShown

        readonly property int duration: 300

        Component {
            id: snackbarComponent
            Snackbar {
                duration: testCase.duration
            }
        }

        function test_queue_in_order() {
            const snackbar = createTemporaryObject(snackbarComponent, root);
            verify(snackbar);
            const label = findChild(snackbar, "snackbar");
            verify(label);
            verify(!label.visible);

            // Each change of message ("" once the last has gone), timed as it happens rather than when
            // a poll sees it.
            const shown = [];
            snackbar.textChanged.connect(() => shown.push({ text: snackbar.text, at: Date.now() }));

            snackbar.show("first");
            snackbar.show("second");
            snackbar.show("third");
            compare(label.text, "first");
            verify(label.visible);

            tryCompare(label, "visible", false, 10 * testCase.duration);
            compare(shown.map(entry => entry.text), ["first", "second", "third", ""]);
            // Timers may fire a little early (coarse timers allow 5 %); a message cut short by the next
            // one would be far below that.
            const least = testCase.duration * 0.9;
            for (let i = 1; i < shown.length; ++i) {
                const span = shown[i].at - shown[i - 1].at;
                verify(span >= least, "\"" + shown[i - 1].text + "\" showed for " + span + " ms only");
            }
        }

        function test_show_after_idle_starts_at_once() {
            const snackbar = createTemporaryObject(snackbarComponent, root);
            verify(snackbar);
            const label = findChild(snackbar, "snackbar");
            snackbar.show("one");
            tryCompare(label, "visible", false, 5 * testCase.duration);
            snackbar.show("two");
            compare(label.text, "two");
            verify(label.visible);
        }
    }
}
