import QtQuick
import QtTest
import Veltrana.Style

// A click on a disabled button must not act, whichever kind of button it is.
Item {
    id: root
    width: 300
    height: 200

    TestCase {
        id: testCase
        name: "StyleButtons"
        when: windowShown

        Component {
            id: filled
            FilledButton {
                text: "Play"
            }
        }
        Component {
            id: tonal
            TonalButton {
                text: "Refresh"
                icon.name: "refresh"
            }
        }
        Component {
            id: outlined
            OutlinedButton {
                text: "Folder"
            }
        }
        Component {
            id: textButton
            TextButton {
                text: "Log out"
            }
        }
        Component {
            id: iconButton
            IconButton {
                icon.name: "settings"
                tooltip: "Settings"
            }
        }

        SignalSpy {
            id: clicks
            signalName: "clicked"
        }

        function test_click_data() {
            const rows = [];
            for (const [kind, component] of [["filled", filled], ["tonal", tonal], ["outlined", outlined],
                                             ["text", textButton], ["icon", iconButton]]) {
                rows.push({ tag: kind + " enabled", component: component, enabled: true, busy: false, clicks: 1 });
                rows.push({ tag: kind + " busy", component: component, enabled: true, busy: true, clicks: 1 });
                rows.push({ tag: kind + " disabled", component: component, enabled: false, busy: false, clicks: 0 });
            }
            return rows;
        }

        function test_click(data) {
            const button = createTemporaryObject(data.component, root, { x: 20, y: 20, enabled: data.enabled, busy: data.busy });
            verify(button);
            clicks.clear();
            clicks.target = button;
            mouseClick(button);
            compare(clicks.count, data.clicks);
        }
    }
}
