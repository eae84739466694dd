import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// What the Material 3 buttons share: a 40 px pill with a label-large text, an optional leading icon
// (set `icon.name` to a Material icon name, `iconVariant` to "outlined" or "rounded" for those styles),
// a state layer and the disabled look. `busy` puts a small spinner in the icon's place; it does not
// disable the button.
// The variants set containerColor, contentColor and, for the outlined one, outlineColor.
T.Button {
    id: control

    property bool busy: false
    property string iconVariant: "filled"
    property color containerColor: "transparent"
    property color contentColor: Theme.primary
    property color outlineColor: "transparent"
    readonly property bool hasLeading: control.icon.name !== "" || control.busy
    readonly property color effectiveContentColor: control.enabled ? control.contentColor : Theme.onSurface

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: control.hasLeading ? 16 : 24
    rightPadding: 24
    topPadding: 10
    bottomPadding: 10
    spacing: 8
    font: Type.labelLarge
    focusPolicy: Qt.StrongFocus

    contentItem: ButtonContent {
        iconName: control.icon.name
        iconVariant: control.iconVariant
        busy: control.busy
        text: control.text
        font: control.font
        color: control.effectiveContentColor
        spacing: control.spacing
        opacity: control.enabled ? 1 : 0.38
    }

    background: Item {
        implicitWidth: 64
        implicitHeight: 40

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.enabled ? control.containerColor
                 : (control.containerColor.a > 0 ? Theme.onSurface : "transparent")
            opacity: control.enabled ? 1 : 0.12
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "transparent"
            visible: control.outlineColor.a > 0
            border.width: 1
            border.color: control.enabled ? control.outlineColor : Theme.onSurface
            opacity: control.enabled ? 1 : 0.12
        }
        StateLayer {
            anchors.fill: parent
            radius: height / 2
            color: control.contentColor
            hovered: control.enabled && control.hovered
            pressed: control.down
            focused: control.visualFocus
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: height / 2
        }
    }
}
