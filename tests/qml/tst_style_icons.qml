pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Veltrana.Style

// Every icon the launcher uses is a ligature in the bundled fonts. A name the font does not know
// renders as plain text, many times wider than the icon; a variant mapped to the wrong font draws the
// filled glyph.
Item {
    id: root
    width: 200
    height: 100

    TestCase {
        id: testCase
        name: "StyleIcons"
        when: windowShown

        Component {
            id: iconComponent
            Icon {
                size: 32
            }
        }

        function test_icon_data() {
            const rows = [];
            const table = {
                filled: ["public", "logout", "folder", "chevron_right", "edit", "arrow_forward", "refresh", "play_arrow",
                         "dns", "newspaper", "settings", "rocket_launch", "monitor_heart", "forum", "arrow_back",
                         "visibility", "visibility_off"],
                outlined: ["rocket_launch", "monitor_heart", "forum", "settings"],
                rounded: ["dns", "newspaper", "play_arrow"]
            };
            for (const variant in table) {
                for (const name of table[variant])
                    rows.push({ tag: variant + " " + name, name: name, variant: variant });
            }
            return rows;
        }

        function test_icon(data) {
            const icon = createTemporaryObject(iconComponent, root, { name: data.name, variant: data.variant });
            verify(icon);
            fuzzyCompare(icon.implicitWidth, icon.size, 2, "the ligature did not resolve to one glyph");
            fuzzyCompare(icon.implicitHeight, icon.size, 2);

            if (data.variant === "filled")
                return;
            const filled = createTemporaryObject(iconComponent, root, { name: data.name, x: 100 });
            verify(filled);
            waitForRendering(icon);
            verify(!grabImage(icon).equals(grabImage(filled)), "the " + data.variant + " glyph looks like the filled one");
        }
    }
}
