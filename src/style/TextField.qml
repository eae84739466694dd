pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// The Material 3 outlined text field: a 56 px box with a 4 px corner radius and a 1 px outline (2 px
// in the primary colour while focused, the error colour when `error` is set). `label` rests inside the
// box and floats up into the outline once the field is focused or holds text. `supportingText` shows
// below the box. `obscured` hides the text behind bullets. `leadingIcon` and `trailingIcon` take
// Material icon names; the trailing one is a button that emits trailingIconClicked().
T.TextField {
    id: control

    property string label
    property bool obscured: false
    property bool error: false
    property string supportingText
    property string leadingIcon
    property string trailingIcon

    signal trailingIconClicked()

    readonly property bool floating: control.activeFocus || control.length > 0 || control.preeditText !== ""
    readonly property real boxHeight: 56
    readonly property real supportingHeight: control.supportingText !== "" ? 20 : 0
    readonly property color accentColor: control.error ? Theme.error : Theme.primary

    function faded(colour: color, alpha: real): color {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha);
    }

    implicitWidth: 280
    implicitHeight: control.boxHeight + control.supportingHeight

    leftPadding: control.leadingIcon !== "" ? 52 : 16
    rightPadding: control.trailingIcon !== "" ? 52 : 16
    topPadding: 16
    bottomPadding: 16 + control.supportingHeight
    bottomInset: control.supportingHeight
    verticalAlignment: TextInput.AlignVCenter

    font: Type.bodyLarge
    color: control.enabled ? Theme.onSurface : control.faded(Theme.onSurface, 0.38)
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    placeholderTextColor: Theme.onSurfaceVariant
    selectByMouse: true
    echoMode: control.obscured ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    passwordMaskDelay: 0
    Accessible.name: control.label
    Accessible.description: control.supportingText

    cursorDelegate: Component {
        Rectangle {
            id: cursor
            property bool blinkOn: true
            width: 2
            color: control.accentColor
            visible: control.cursorVisible && cursor.blinkOn

            Connections {
                target: control
                function onCursorPositionChanged() {
                    cursor.blinkOn = true;
                    blink.restart();
                }
            }
            Timer {
                id: blink
                interval: 530
                repeat: true
                running: control.cursorVisible
                onRunningChanged: cursor.blinkOn = true
                onTriggered: cursor.blinkOn = !cursor.blinkOn
            }
        }
    }

    background: OutlineBox {
        implicitWidth: 280
        implicitHeight: control.boxHeight
        gapStart: 12
        gapWidth: control.floating && control.label !== "" ? floatingLabel.width * 0.75 + 8 : 0
        lineWidth: control.activeFocus && control.enabled ? 2 : 1
        lineColor: !control.enabled ? control.faded(Theme.onSurface, 0.12)
                 : control.error ? Theme.error
                 : control.activeFocus ? Theme.primary
                 : control.hovered ? Theme.onSurface : Theme.outline

        Behavior on gapWidth {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
    }

    Icon {
        x: 12
        y: (control.boxHeight - height) / 2
        visible: control.leadingIcon !== ""
        name: control.leadingIcon
        color: control.enabled ? Theme.onSurfaceVariant : Theme.onSurface
        opacity: control.enabled ? 1 : 0.38
    }

    IconButton {
        x: control.width - width - 4
        y: (control.boxHeight - height) / 2
        visible: control.trailingIcon !== ""
        enabled: control.enabled
        focusPolicy: Qt.TabFocus
        icon.name: control.trailingIcon
        onClicked: control.trailingIconClicked()
    }

    Text {
        id: floatingLabel
        objectName: "floatingLabel"
        textFormat: Text.PlainText
        x: control.floating ? 16 : control.leftPadding
        y: control.floating ? -height / 2 : (control.boxHeight - height) / 2
        scale: control.floating ? 0.75 : 1
        transformOrigin: Item.Left
        visible: control.label !== ""
        text: control.label
        font: Type.bodyLarge
        color: !control.enabled ? control.faded(Theme.onSurface, 0.38)
             : control.error ? Theme.error
             : control.activeFocus ? Theme.primary : Theme.onSurfaceVariant
        elide: Text.ElideRight
        width: Math.min(implicitWidth, control.width - control.leftPadding - control.rightPadding)

        Behavior on x {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
        Behavior on y {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
        Behavior on scale {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
    }

    Text {
        textFormat: Text.PlainText
        x: control.leftPadding
        y: (control.boxHeight - height) / 2
        width: control.width - control.leftPadding - control.rightPadding
        visible: control.length === 0 && control.preeditText === "" && (control.label === "" || control.floating)
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        elide: Text.ElideRight
    }

    Text {
        textFormat: Text.PlainText
        x: 16
        y: control.boxHeight + 4
        width: control.width - 32
        visible: control.supportingText !== ""
        text: control.supportingText
        font: Type.bodySmall
        color: !control.enabled ? control.faded(Theme.onSurface, 0.38)
             : control.error ? Theme.error : Theme.onSurfaceVariant
        elide: Text.ElideRight
    }
}
