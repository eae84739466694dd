pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// The title bar's back control: back to the screen beneath on the navigation stack.
IconButton {
    objectName: "backButton"
    icon.name: "arrow_back"
    tooltip: "Назад"
    Accessible.name: "Назад"
    onClicked: Navigator.pop()
}
