import QtQuick
import Veltrana.Style

// A short note at the bottom of a screen: show(text) queues a message, and the messages appear one
// after another, each for `duration` milliseconds, on the inverse surface. Place it where the notes
// should appear (e.g. centred at the bottom of the window); it takes the size of the current note.
Item {
    id: snackbar

    property int duration: 4000
    property real maximumWidth: 560
    // The message on show, or "" between messages.
    readonly property string text: queue.current
    readonly property int pendingCount: queue.pending.length

    function show(message: string) {
        const pending = Array.from(queue.pending);
        pending.push(message);
        queue.pending = pending;
        if (queue.current === "")
            queue.advance();
    }

    implicitWidth: note.implicitWidth
    implicitHeight: note.implicitHeight

    QtObject {
        id: queue

        property string current
        property string lastShown
        property list<string> pending

        function advance() {
            if (queue.pending.length === 0) {
                queue.current = "";
                return;
            }
            const pending = Array.from(queue.pending);
            queue.current = pending.shift();
            queue.lastShown = queue.current;
            queue.pending = pending;
            timer.restart();
        }
    }

    Timer {
        id: timer
        interval: snackbar.duration
        onTriggered: queue.advance()
    }

    Rectangle {
        id: note
        anchors.fill: parent
        implicitWidth: Math.min(label.implicitWidth + 32, snackbar.maximumWidth)
        implicitHeight: Math.max(48, label.implicitHeight + 28)
        radius: 4
        color: Theme.inverseSurface
        opacity: queue.current !== "" ? 1 : 0
        visible: queue.current !== "" || note.opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 150
            }
        }

        Text {
            id: label
            objectName: "snackbar"
            textFormat: Text.PlainText
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            // The last message stays while the note fades out.
            text: queue.current !== "" ? queue.current : queue.lastShown
            font: Type.bodyMedium
            color: Theme.inverseOnSurface
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
