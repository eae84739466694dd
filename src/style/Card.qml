import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// A flat Material card: a surface-container panel with 12 px corners and no elevation or outer margin.
// Its children sit inside `padding` (16 px by default); the card takes its size from them.
T.Pane {
    id: control

    property color color: Theme.surfaceContainer
    property real radius: 12

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    padding: 16
    font: Type.bodyMedium

    background: Rectangle {
        color: control.color
        radius: control.radius
    }
}
