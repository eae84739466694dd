pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Veltrana
import Veltrana.Style

// The window's content: one stack of routes driven by the navigator.
Item {
    id: frame
    property string initialRoute: VeltranaApp.initialRoute
    readonly property alias stack: stack

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    // Screens change at once. The operations still run as (instant) transitions: this StackView keeps
    // a screen that leaves the top by an immediate operation alive, hidden, until the stack itself goes,
    // whereas a finished transition destroys it, and with it the screen's state and timers.
    component Instant: Transition {
        NumberAnimation {
            property: "opacity"
            to: 1
            duration: 0
        }
    }

    T.StackView {
        id: stack
        objectName: "navigationStack"
        anchors.fill: parent
        pushEnter: Instant {}
        pushExit: Instant {}
        popEnter: Instant {}
        popExit: Instant {}
        replaceEnter: Instant {}
        replaceExit: Instant {}
        Component.onCompleted: stack.push(VeltranaApp.pageForRoute(frame.initialRoute), {}, T.StackView.Immediate)
    }

    // The short notes that screens post: one at a time, queued, at the bottom of the window.
    Snackbar {
        id: notes
        objectName: "notes"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        z: 1
        duration: Notes.duration
        maximumWidth: Math.min(560, frame.width - 48)
    }

    Connections {
        target: Notes
        function onPosted(text: string) {
            notes.show(text);
        }
    }

    Connections {
        target: Navigator
        function onReplaceAllRequested(page: url) {
            stack.replace(null, page, {}, T.StackView.ReplaceTransition);
        }
        function onPushRequested(page: url) {
            stack.push(page, {}, T.StackView.PushTransition);
        }
        function onReplaceTopRequested(page: url) {
            stack.replace(stack.currentItem, page, {}, T.StackView.ReplaceTransition);
        }
        function onPopRequested() {
            if (stack.depth > 1)
                stack.pop(T.StackView.PopTransition);
        }
    }
}
