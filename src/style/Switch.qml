import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// The Material 3 switch: a 52 x 32 track with a thumb that grows from 16 px (off) to 24 px (on) and
// 28 px while pressed. On, the track is primary and the thumb on-primary. `text`, if any, follows the
// switch in body-medium type.
T.Switch {
    id: control

    function faded(colour: color, alpha: real): color {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha);
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding,
                            implicitIndicatorWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    padding: 4
    spacing: 16
    font: Type.bodyMedium
    focusPolicy: Qt.StrongFocus

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: control.text === "" ? (control.width - width) / 2
           : control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.enabled ? (control.checked ? Theme.primary : Theme.surfaceContainerHighest)
             : control.checked ? control.faded(Theme.onSurface, 0.12) : control.faded(Theme.surfaceContainerHighest, 0.12)
        border.width: control.checked ? 0 : 2
        border.color: control.enabled ? Theme.outline : control.faded(Theme.onSurface, 0.12)

        Behavior on color {
            ColorAnimation {
                duration: 100
            }
        }

        Item {
            // The thumb's centre moves from 16 px to 36 px, following a drag.
            x: 16 + 20 * control.visualPosition
            y: 16
            Behavior on x {
                enabled: !control.pressed
                NumberAnimation {
                    duration: 150
                    easing.type: Easing.OutCubic
                }
            }

            StateLayer {
                x: -20
                y: -20
                width: 40
                height: 40
                radius: 20
                color: control.checked ? Theme.primary : Theme.onSurface
                hovered: control.enabled && control.hovered
                pressed: control.pressed
                focused: control.visualFocus
            }

            Rectangle {
                x: -width / 2
                y: -height / 2
                width: control.pressed ? 28 : control.checked ? 24 : 16
                height: width
                radius: width / 2
                color: control.enabled ? (control.checked ? Theme.onPrimary : Theme.outline)
                     : control.checked ? Theme.surface : control.faded(Theme.onSurface, 0.38)

                Behavior on width {
                    NumberAnimation {
                        duration: 150
                        easing.type: Easing.OutCubic
                    }
                }
            }
        }

        FocusRing {
            visible: control.visualFocus
            cornerRadius: 16
        }
    }

    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: control.text !== "" && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.text !== "" && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        font: control.font
        color: control.enabled ? Theme.onSurface : control.faded(Theme.onSurface, 0.38)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
