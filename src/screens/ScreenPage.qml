pragma ComponentBehavior: Bound
import QtQuick
import Veltrana.Style

// A screen's page: the screen background and, until the screen has its content, its title.
Item {
    id: page
    property string title

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    Text {
        objectName: "pageTitle"
        anchors.centerIn: parent
        text: page.title
        color: Theme.onSurface
        font.pixelSize: 28
    }
}
