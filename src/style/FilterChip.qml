import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// The Material 3 filter chip: a 32 px box with 8 px corners, outlined while off and filled with the
// secondary container, a check mark before its label, while on. Checkable: a click turns it on or off.
// The chip is as wide on as off, so that no chip beside it moves: off, the label stands in the middle
// of the room that the check mark takes while on.
//     FilterChip { text: "Онлайн"; checked: screen.onlineOnly; onToggled: screen.onlineOnly = checked }
T.Button {
    id: control

    readonly property color contentColor: control.checked ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
    readonly property real markWidth: 18
    // Off, both sides are alike and together as wide as the sides and the check mark with its spacing
    // on: 8 + mark + spacing + 16.
    readonly property real offPadding: 12 + (control.markWidth + control.spacing) / 2

    checkable: true
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: control.checked ? 8 : control.offPadding
    rightPadding: control.checked ? 16 : control.offPadding
    topPadding: 6
    bottomPadding: 6
    spacing: 8
    font: Type.labelLarge
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Accessible.name: control.text
    Accessible.checkable: true
    Accessible.checked: control.checked

    contentItem: Row {
        spacing: control.spacing
        opacity: control.enabled ? 1 : 0.38
        Icon {
            visible: control.checked
            width: control.markWidth
            name: "check"
            size: control.markWidth
            color: control.contentColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            textFormat: Text.PlainText
            text: control.text
            font: control.font
            color: control.contentColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Item {
        implicitWidth: 32
        implicitHeight: 32

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: control.checked ? Theme.secondaryContainer : "transparent"
            border.width: control.checked ? 0 : 1
            border.color: Theme.outlineVariant
            opacity: control.enabled ? 1 : 0.38
        }
        StateLayer {
            anchors.fill: parent
            radius: 8
            color: control.contentColor
            hovered: control.enabled && control.hovered
            pressed: control.down
            focused: control.visualFocus
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: 8
        }
    }
}
