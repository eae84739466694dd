import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// The Material linear progress indicator: a 4 px track. Determinate, the indicator fills it from the
// leading edge with `value` (between `from` and `to`, 0..1 by default); indeterminate, a segment
// sweeps across it over and over.
T.ProgressBar {
    id: control

    property color color: Theme.primary
    property color trackColor: Theme.surfaceContainerHighest

    QtObject {
        id: segment

        // One indeterminate sweep, 0..1: the segment's head crosses the track in the first three
        // quarters, its tail follows a quarter later.
        property real sweep
        readonly property real head: segment.ease(Math.min(1, segment.sweep / 0.75))
        readonly property real tail: segment.ease(Math.max(0, (segment.sweep - 0.25) / 0.75))
        // The indicator's ends as fractions of the track, from the leading edge.
        readonly property real start: control.indeterminate ? segment.tail : 0
        readonly property real end: control.indeterminate ? segment.head : control.position

        function ease(t: real): real {
            return t * t * (3 - 2 * t);
        }
    }

    NumberAnimation {
        target: segment
        property: "sweep"
        running: control.indeterminate && control.visible
        from: 0
        to: 1
        duration: 1800
        loops: Animation.Infinite
    }

    implicitWidth: 240
    implicitHeight: 4
    padding: 0

    background: Rectangle {
        implicitWidth: 240
        implicitHeight: 4
        radius: height / 2
        color: control.trackColor
    }

    contentItem: Item {
        implicitWidth: 240
        implicitHeight: 4
        clip: true

        Rectangle {
            x: (control.mirrored ? 1 - segment.end : segment.start) * parent.width
            width: (segment.end - segment.start) * parent.width
            height: parent.height
            radius: height / 2
            color: control.color
            visible: width > 0
        }
    }
}
