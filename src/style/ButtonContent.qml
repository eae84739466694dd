import QtQuick

// The inside of a button: an optional 18 px leading icon (or a spinner while busy) and a one-line
// label, centred together; the label elides when the button is too narrow.
Item {
    id: content

    property string iconName
    property string iconVariant: "filled"
    property bool busy: false
    property string text
    property font font
    property color color
    property real spacing: 8
    readonly property bool hasLeading: content.iconName !== "" || content.busy
    readonly property real leadingWidth: content.hasLeading ? 18 + content.spacing : 0
    readonly property real groupX: Math.max(0, (content.width - content.leadingWidth - label.width) / 2)

    implicitWidth: content.leadingWidth + label.implicitWidth
    implicitHeight: Math.max(20, label.implicitHeight)

    Item {
        x: content.groupX
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        visible: content.hasLeading

        Icon {
            anchors.centerIn: parent
            visible: !content.busy
            name: content.iconName
            variant: content.iconVariant
            size: 18
            color: content.color
        }
        CircularProgress {
            anchors.centerIn: parent
            visible: content.busy
            indeterminate: true
            size: 18
            strokeWidth: 2
            color: content.color
        }
    }

    Text {
        id: label
        textFormat: Text.PlainText
        x: content.groupX + content.leadingWidth
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, content.width - content.leadingWidth)
        text: content.text
        font: content.font
        color: content.color
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
