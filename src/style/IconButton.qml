import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// A 40 px round button with a 24 px Material icon (`icon.name`, `iconVariant`). Standard it has no
// container; `tonal` gives it the secondary container. `tooltip` is shown on hover; `busy` puts a
// spinner in the icon's place (it does not disable the button).
T.Button {
    id: control

    property bool tonal: false
    property bool busy: false
    property string tooltip
    property string iconVariant: "filled"
    readonly property color contentColor: control.tonal ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
    readonly property color effectiveContentColor: control.enabled ? control.contentColor : Theme.onSurface

    implicitWidth: 40
    implicitHeight: 40
    padding: 8
    focusPolicy: Qt.StrongFocus
    Accessible.name: control.tooltip !== "" ? control.tooltip : control.icon.name

    contentItem: Item {
        implicitWidth: 24
        implicitHeight: 24
        opacity: control.enabled ? 1 : 0.38

        Icon {
            anchors.centerIn: parent
            visible: !control.busy
            name: control.icon.name
            variant: control.iconVariant
            color: control.effectiveContentColor
        }
        CircularProgress {
            anchors.centerIn: parent
            visible: control.busy
            indeterminate: true
            size: 20
            strokeWidth: 2
            color: control.effectiveContentColor
        }
    }

    background: Item {
        implicitWidth: 40
        implicitHeight: 40

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            visible: control.tonal
            color: control.enabled ? Theme.secondaryContainer : Theme.onSurface
            opacity: control.enabled ? 1 : 0.12
        }
        StateLayer {
            anchors.fill: parent
            radius: width / 2
            color: control.contentColor
            hovered: control.enabled && control.hovered
            pressed: control.down
            focused: control.visualFocus
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: 20
        }
    }

    ToolTip {
        text: control.tooltip
        visible: control.tooltip !== "" && control.hovered && !control.down
        delay: 500
    }
}
