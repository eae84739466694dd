import QtQuick

// The Material state layer: the content colour laid over a control's container at 8 % while hovered
// and 10 % while focused from the keyboard or pressed. Fill the control's background with it.
Rectangle {
    id: layer

    property bool hovered: false
    property bool pressed: false
    property bool focused: false

    opacity: layer.pressed || layer.focused ? 0.10 : layer.hovered ? 0.08 : 0
    Behavior on opacity {
        NumberAnimation {
            duration: 100
        }
    }
}
