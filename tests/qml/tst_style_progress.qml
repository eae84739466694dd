pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import Veltrana.Style

// The circular indicator draws its arc clockwise from the top, as far as its value reaches.
Item {
    id: root
    width: 120
    height: 120

    CircularProgress {
        id: indicator
        size: 40
        strokeWidth: 4
        color: "#ff0000"
        indeterminate: false
    }

    TestCase {
        name: "StyleProgress"
        when: windowShown

        // A point on the arc's centre line at `degrees` clockwise from the top.
        function painted(image: var, degrees: real): bool {
            const radians = degrees * Math.PI / 180;
            const x = Math.round(20 + 18 * Math.sin(radians));
            const y = Math.round(20 - 18 * Math.cos(radians));
            const colour = image.pixel(x, y);
            return colour.a > 0.5 && colour.r > 0.5 && colour.g < 0.3;
        }

        function test_arc_data() {
            return [
                { tag: "empty", value: 0, drawn: [], blank: [45, 135, 225, 315] },
                { tag: "a quarter", value: 0.25, drawn: [20, 45, 70], blank: [135, 225, 315] },
                { tag: "three quarters", value: 0.75, drawn: [45, 135, 225], blank: [315] },
                { tag: "full", value: 1, drawn: [45, 135, 225, 315], blank: [] }
            ];
        }

        function test_arc(data) {
            indicator.value = data.value;
            waitForRendering(indicator);
            const image = grabImage(indicator);
            for (const degrees of data.drawn)
                verify(painted(image, degrees), "no arc at " + degrees + " degrees");
            for (const degrees of data.blank)
                verify(!painted(image, degrees), "an arc at " + degrees + " degrees");
        }
    }
}
