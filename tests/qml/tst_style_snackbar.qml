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

            snackbar.show("first");
            snackbar.show("second");
            snackbar.show("third");
            let shownAt = Date.now();
            compare(label.text, "first");
            verify(label.visible);

            for (const next of ["second", "third"]) {
                tryCompare(label, "text", next, 5 * testCase.duration);
                const now = Date.now();
                verify(now - shownAt >= testCase.duration - 20,
                       "the message before \"" + next + "\" showed for " + (now - shownAt) + " ms only");
                verify(label.visible);
                shownAt = now;
            }

            tryCompare(label, "visible", false, 5 * testCase.duration);
            verify(Date.now() - shownAt >= testCase.duration - 20, "the last message left early");
            compare(snackbar.text, "");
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
