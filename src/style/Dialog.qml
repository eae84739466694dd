pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// A Material 3 basic dialog, centred over the window: 28 px corners on surface-container-high, the
// title in headline-small, the content in between, and the buttons in `actions`, right-aligned at the
// bottom. Modal, it dims the window with the scrim at 32 %. 280 to 560 px wide.
//     Dialog { title: "Sign out?"; Text { ... } actions: [TextButton { ... }, FilledButton { ... }] }
T.Dialog {
    id: control

    property alias actions: actionRow.children

    function faded(colour: color, alpha: real): color {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha);
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(Math.max(implicitWidth, 280), 560, parent ? parent.width - 48 : 560)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth,
                            implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

    modal: true
    focus: true
    leftPadding: 24
    rightPadding: 24
    topPadding: control.title !== "" ? 0 : 24
    bottomPadding: 24
    font: Type.bodyMedium

    header: Text {
        textFormat: Text.PlainText
        visible: control.title !== ""
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        bottomPadding: 16
        text: control.title
        font: Type.headlineSmall
        color: Theme.onSurface
        wrapMode: Text.Wrap
    }

    footer: Item {
        visible: actionRow.children.length > 0
        implicitWidth: actionRow.implicitWidth + 48
        implicitHeight: actionRow.implicitHeight + 24

        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            spacing: 8
        }
    }

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }

    T.Overlay.modal: Rectangle {
        color: control.faded(Theme.scrim, 0.32)
    }
    T.Overlay.modeless: Rectangle {
        color: control.faded(Theme.scrim, 0.32)
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: 150
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            property: "scale"
            from: 0.9
            to: 1
            duration: 150
            easing.type: Easing.OutCubic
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
