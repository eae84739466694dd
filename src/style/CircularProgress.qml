import QtQuick
import QtQuick.Templates as T
import Veltrana.Style

// The Material circular progress indicator: an arc of `strokeWidth` in a `size` square. Determinate,
// it grows clockwise from the top with `value` (between `from` and `to`, 0..1 by default);
// indeterminate, an arc grows and shrinks while it turns.
T.ProgressBar {
    id: control

    property real size: 48
    property real strokeWidth: 4
    property color color: Theme.primary

    implicitWidth: control.size
    implicitHeight: control.size
    padding: 0

    QtObject {
        id: arc

        // Indeterminate cycles, 0..18: in one cycle the arc grows from 10 to 270 degrees and shrinks
        // back by moving its tail 260 degrees on; after 18 cycles (13 turns) it is where it started.
        property real cycle
        readonly property real phase: arc.cycle - Math.floor(arc.cycle)
        readonly property real growth: arc.phase < 0.5 ? arc.ease(arc.phase * 2) : 1 - arc.ease(arc.phase * 2 - 1)
        readonly property real tail: Math.floor(arc.cycle) * 260 + (arc.phase < 0.5 ? 0 : arc.ease(arc.phase * 2 - 1) * 260)
        // Where the arc starts, clockwise from the top, and how far it reaches.
        readonly property real start: control.indeterminate ? (arc.tail + arc.cycle * 100) % 360 : 0
        readonly property real sweep: control.indeterminate ? 10 + 260 * arc.growth : 360 * control.position

        function ease(t: real): real {
            return t * t * (3 - 2 * t);
        }
    }

    NumberAnimation {
        target: arc
        property: "cycle"
        running: control.indeterminate && control.visible
        from: 0
        to: 18
        duration: 18 * 1333
        loops: Animation.Infinite
    }

    contentItem: Arc {
        implicitWidth: control.size
        implicitHeight: control.size
        // The arc turns by its angles rather than by rotating the item, which keeps it smooth.
        startAngle: arc.start
        sweepAngle: Math.min(arc.sweep, 359.99)
        strokeWidth: control.strokeWidth
        color: control.color
    }
}
