import QtQuick
import QtTest
import Veltrana.Style

Item {
    id: root
    width: 400
    height: 200

    TestCase {
        id: testCase
        name: "StyleTextField"
        when: windowShown

        Component {
            id: fieldComponent
            TextField {
                x: 20
                y: 40
                label: "Password"
            }
        }

        function makeField(obscured: bool, text: string): TextField {
            const field = createTemporaryObject(fieldComponent, root, { obscured: obscured, text: text });
            verify(field);
            return field;
        }

        function test_obscured_data() {
            return [
                { tag: "obscured shows bullets", obscured: true, shown: "•••••" },
                { tag: "plain shows the text", obscured: false, shown: "s3cr3" }
            ];
        }

        function test_obscured(data) {
            const field = makeField(data.obscured, "");
            field.forceActiveFocus();
            for (const key of [Qt.Key_S, Qt.Key_3, Qt.Key_C, Qt.Key_R, Qt.Key_3])
                keyClick(key);
            compare(field.text, "s3cr3");
            compare(field.displayText, data.shown);
        }

        function test_obscured_can_be_revealed() {
            const field = makeField(true, "hunter2");
            compare(field.displayText, "•••••••");
            field.obscured = false;
            compare(field.displayText, "hunter2");
        }

        // Resting, the label sits in the middle of the 56 px box; floating, its middle is on the top border.
        function labelMiddle(field: TextField): real {
            const label = findChild(field, "floatingLabel");
            verify(label);
            return label.y + label.height / 2;
        }

        function test_label_floats_with_text() {
            const field = makeField(false, "");
            fuzzyCompare(labelMiddle(field), 28, 1);
            field.text = "pilot";
            tryVerify(() => Math.abs(labelMiddle(field)) < 1, 1000, "the label did not move up into the border");
            field.clear();
            tryVerify(() => Math.abs(labelMiddle(field) - 28) < 1, 1000, "the label did not come back down");
        }

        function test_label_floats_while_focused() {
            const field = makeField(false, "");
            field.forceActiveFocus();
            tryVerify(() => Math.abs(labelMiddle(field)) < 1, 1000);
            field.focus = false;
            tryVerify(() => Math.abs(labelMiddle(field) - 28) < 1, 1000);
        }
    }
}
