import QtQuick
import Veltrana.Style

// A 1 px line in the outline-variant colour; horizontal unless `vertical` is set.
Rectangle {
    property bool vertical: false
    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1
    color: Theme.outlineVariant
}
