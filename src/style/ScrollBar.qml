import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// A thin scroll bar: a 4 px rounded thumb (8 px while hovered or dragged) in on-surface-variant,
// shown while the view scrolls or the pointer is over it, and hidden when everything fits.
// Attach it as `ScrollBar.vertical: ScrollBar {}` to a Flickable or ListView.
T.ScrollBar {
    id: control

    readonly property bool expanded: control.hovered || control.pressed

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    padding: 2
    visible: control.policy !== T.ScrollBar.AlwaysOff
    minimumSize: control.orientation === Qt.Horizontal ? control.height / control.width : control.width / control.height

    contentItem: Item {
        // With the padding the bar is 12 px across; the thumb keeps to its outer side.
        implicitWidth: control.interactive ? 8 : 4
        implicitHeight: control.interactive ? 8 : 4
        opacity: control.policy === T.ScrollBar.AlwaysOn || (control.size < 1.0 && (control.active || control.hovered)) ? 1 : 0

        Behavior on opacity {
            NumberAnimation {
                duration: 200
            }
        }

        Rectangle {
            property real thickness: control.expanded ? 8 : 4
            anchors.right: control.vertical ? parent.right : undefined
            anchors.bottom: control.horizontal ? parent.bottom : undefined
            width: control.vertical ? thickness : parent.width
            height: control.horizontal ? thickness : parent.height
            radius: thickness / 2
            color: Theme.onSurfaceVariant
            opacity: control.pressed ? 0.8 : 0.5

            Behavior on thickness {
                NumberAnimation {
                    duration: 100
                }
            }
        }
    }
}
