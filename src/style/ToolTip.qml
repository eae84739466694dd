import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// The plain Material tooltip: a short label on the inverse surface, centred above its parent (below
// when there is no room above).
T.ToolTip {
    id: control

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 4
    margins: 8
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    font: Type.bodySmall
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    // Plain tooltips stay short; longer text wraps at 200 px.
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            Math.min(implicitContentWidth, 200) + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: Theme.inverseOnSurface
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        implicitHeight: 24
        radius: 4
        color: Theme.inverseSurface
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: 100
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: 100
        }
    }
}
