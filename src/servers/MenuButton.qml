pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// One entry of the sidebar menu. Compact, it shows its icon alone (and its label as a tooltip); full,
// the icon and the label. The selected entry sits on the primary container.
T.AbstractButton {
    id: control

    property string iconName
    property string iconVariant: "filled"
    property bool compact: false
    property bool selected: false

    implicitHeight: 48
    focusPolicy: Qt.StrongFocus
    Accessible.name: control.text
    Accessible.role: Accessible.MenuItem

    background: Rectangle {
        radius: 14
        color: control.selected ? Theme.primaryContainer : "transparent"

        StateLayer {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            hovered: control.hovered
            pressed: control.down
            focused: control.visualFocus
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: 14
        }
    }

    // The content is a plain child: an id inside `contentItem` would defeat its deferred creation.
    Item {
        anchors.fill: parent

        Icon {
            id: glyph
            x: control.compact ? (parent.width - width) / 2 : 14
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            variant: control.iconVariant
            color: control.selected ? Theme.primary : Theme.onSurfaceVariant
        }
        Text {
            textFormat: Text.PlainText
            anchors.left: glyph.right
            anchors.leftMargin: 14
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: !control.compact
            text: control.text
            font.family: Type.family
            font.pixelSize: 15
            font.weight: control.selected ? Font.ExtraBold : Font.Medium
            color: control.selected ? Theme.onPrimaryContainer : Theme.onSurface
            elide: Text.ElideRight
        }
    }

    ToolTip {
        text: control.text
        visible: control.compact && control.hovered && !control.down
        delay: 500
    }
}
