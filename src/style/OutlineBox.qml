import QtQuick
import Veltrana.Style

// A rounded outline with a gap in its top edge (from gapStart, gapWidth wide) for a floating label,
// drawn as three clipped copies of one rounded rectangle: left of the gap, right of it, and below it.
Item {
    id: box

    property real gapStart: 12
    property real gapWidth: 0
    property real lineWidth: 1
    property color lineColor: Theme.outline
    property real radius: 4

    component Piece: Item {
        id: piece
        required property Item outline
        property real lineWidth: 1
        property color lineColor: "transparent"
        property real radius: 0
        clip: true

        Rectangle {
            x: -piece.x
            y: -piece.y
            width: piece.outline.width
            height: piece.outline.height
            radius: piece.radius
            color: "transparent"
            border.width: piece.lineWidth
            border.color: piece.lineColor
        }
    }

    Piece {
        outline: box
        lineWidth: box.lineWidth
        lineColor: box.lineColor
        radius: box.radius
        width: box.gapStart
        height: box.height
    }
    Piece {
        outline: box
        lineWidth: box.lineWidth
        lineColor: box.lineColor
        radius: box.radius
        x: box.gapStart + box.gapWidth
        width: box.width - x
        height: box.height
    }
    Piece {
        outline: box
        lineWidth: box.lineWidth
        lineColor: box.lineColor
        radius: box.radius
        x: box.gapStart
        y: box.lineWidth
        width: box.gapWidth
        height: box.height - y
    }
}
