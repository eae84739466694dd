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

    T.StackView {
        id: stack
        objectName: "navigationStack"
        anchors.fill: parent
        Component.onCompleted: stack.push(VeltranaApp.pageForRoute(frame.initialRoute), {}, T.StackView.Immediate)
    }

    Connections {
        target: Navigator
        function onReplaceAllRequested(page: url) {
            stack.replace(null, page, {}, T.StackView.Immediate);
        }
        function onPushRequested(page: url) {
            stack.push(page, {}, T.StackView.Immediate);
        }
        function onReplaceTopRequested(page: url) {
            stack.replace(stack.currentItem, page, {}, T.StackView.Immediate);
        }
        function onPopRequested() {
            if (stack.depth > 1)
                stack.pop(T.StackView.Immediate);
        }
    }
}
