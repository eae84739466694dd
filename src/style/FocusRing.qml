import QtQuick
import Veltrana.Style

// The keyboard focus indicator: a 3 px ring in the secondary colour, 2 px outside the item it
// surrounds. Make it a child of the focusable item and bind `visible` to its visualFocus.
Rectangle {
    id: ring

    property real cornerRadius: 0

    anchors.fill: parent
    anchors.margins: -5
    radius: ring.cornerRadius > 0 ? ring.cornerRadius + 5 : 0
    color: "transparent"
    border.width: 3
    border.color: Theme.secondary
}
