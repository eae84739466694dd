pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

Window {
    id: window
    objectName: "veltranaWindow"
    minimumWidth: WindowKeeper.minimumSize.width
    minimumHeight: WindowKeeper.minimumSize.height
    // The keeper shows the window once it has its place from the last run, and stores it at the close.
    visible: false
    title: VeltranaApp.title
    color: Theme.screenBackground

    Component.onCompleted: WindowKeeper.keep(window)

    AppFrame {
        anchors.fill: parent
    }
}
