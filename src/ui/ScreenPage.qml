pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Veltrana
import Veltrana.Style

// A screen's page: the screen background, an optional title bar, and the screen's content below it.
// With `titleBar` set, the bar shows `title`, a back control while another screen lies beneath this
// one on the navigation stack, and the items of `barActions` at its right end. A page without
// visible content and without a title bar shows its title in the middle.
Item {
    id: page
    property string title
    property bool titleBar: false
    property alias barActions: actionRow.data
    default property alias content: body.data
    readonly property bool hasScreenBeneath: page.T.StackView.index > 0
    // The page's state object: told once, by leave(), that the page has left the stack or is going.
    required property ScreenState pageState

    T.StackView.onRemoved: page.pageState.leave()
    Component.onDestruction: page.pageState?.leave()

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    Rectangle {
        id: bar
        objectName: "titleBar"
        visible: page.titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: page.titleBar ? 64 : 0
        color: Theme.screenBackground

        // Made with the bar: a page that has none (the start-up screen) loads no button, no tooltip and
        // no icon font.
        Loader {
            id: back
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            active: page.titleBar
            visible: page.hasScreenBeneath
            source: "BackButton.qml"
        }

        Text {
            objectName: "titleText"
            textFormat: Text.PlainText
            anchors.left: back.visible ? back.right : parent.left
            anchors.leftMargin: back.visible ? 8 : 24
            anchors.right: actionRow.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: page.title
            font: Type.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.TitleBar
            Accessible.name: page.title
        }

        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }

        Divider {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }

    Item {
        id: body
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    Text {
        objectName: "pageTitle"
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: !page.titleBar && body.children.length === 0
        text: page.title
        color: Theme.onSurface
        font.pixelSize: 28
    }
}
