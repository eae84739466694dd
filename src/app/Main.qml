pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

Window {
    id: window
    objectName: "veltranaWindow"
    width: 1180
    height: 760
    minimumWidth: 480
    minimumHeight: 560
    visible: true
    title: VeltranaApp.title
    color: Theme.screenBackground

    AppFrame {
        anchors.fill: parent
    }
}
