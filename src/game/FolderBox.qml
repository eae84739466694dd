pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// The outlined box that shows the game's install folder and opens the folder chooser when pressed:
// a folder icon, `text` (the folder, or what to do while none is chosen) on up to two lines, and a
// trailing icon. `dense` is the variant inside a dialog.
T.AbstractButton {
    id: box
    objectName: "folderBox"

    required property bool hasFolder
    property bool dense: false
    property string trailingIcon: "chevron_right"
    property color iconColor: Theme.primary

    implicitHeight: Math.max(56, label.implicitHeight + (box.dense ? 24 : 32))
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button

    // Drawn by its own children: the pieces that name each other stay out of the control's deferred
    // background and content.
    OutlineBox {
        anchors.fill: parent
        radius: box.dense ? 12 : 4
        lineColor: box.enabled ? (box.hovered ? Theme.onSurface : Theme.outline) : Theme.outlineVariant
    }
    StateLayer {
        anchors.fill: parent
        radius: box.dense ? 12 : 4
        color: Theme.onSurface
        hovered: box.enabled && box.hovered
        pressed: box.down
        focused: box.visualFocus
    }
    FocusRing {
        visible: box.visualFocus
        cornerRadius: box.dense ? 12 : 4
    }

    Icon {
        id: folderIcon
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        opacity: box.enabled ? 1 : 0.38
        name: "folder"
        variant: "outlined"
        color: box.iconColor
    }

    Text {
        id: label
        objectName: "folderText"
        textFormat: Text.PlainText
        anchors.left: folderIcon.right
        anchors.leftMargin: box.dense ? 12 : 16
        anchors.right: trailing.left
        anchors.rightMargin: box.dense ? 12 : 8
        anchors.verticalCenter: parent.verticalCenter
        opacity: box.enabled ? 1 : 0.38
        text: box.text
        font: Type.bodyLarge
        color: box.hasFolder ? Theme.onSurface : Theme.onSurfaceVariant
        wrapMode: box.dense ? Text.WrapAnywhere : Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    Icon {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: box.dense ? 16 : 12
        anchors.verticalCenter: parent.verticalCenter
        opacity: box.enabled ? 1 : 0.38
        name: box.trailingIcon
        variant: box.dense ? "outlined" : "filled"
        color: Theme.onSurfaceVariant
    }
}
