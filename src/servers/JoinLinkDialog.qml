pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// The server that a join link names, asked about before it starts: its name in the title, its address
// and its players as its card shows them. "Играть" starts it; "Отмена", Escape or a click outside
// start nothing. Opens while `screen` asks, and a link that comes meanwhile takes the place of the one
// shown.
Dialog {
    id: dialog
    objectName: "joinLinkDialog"

    required property ServerListScreenState screen

    title: dialog.screen.linkTitle
    width: Math.min(440 + leftPadding + rightPadding, parent ? parent.width - 48 : 488)

    onOpened: Navigator.dialogOpened(dialog)
    // However it closes, the question is answered: only "Играть" has started the server before.
    onAboutToHide: dialog.screen.dismissLink()
    onClosed: Navigator.dialogClosed(dialog)

    Connections {
        target: dialog.screen
        function onLinkAskedChanged() {
            if (dialog.screen.linkAsked)
                dialog.open();
            else
                dialog.close();
        }
    }

    Column {
        width: dialog.availableWidth
        spacing: 6

        Text {
            objectName: "linkAddress"
            textFormat: Text.PlainText
            width: parent.width
            text: dialog.screen.linkAddress
            font: Type.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "linkDetails"
            textFormat: Text.PlainText
            width: parent.width
            text: dialog.screen.linkDetails
            font: Type.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }

    actions: [
        TextButton {
            objectName: "linkCancelButton"
            text: "Отмена"
            onClicked: dialog.close()
        },
        FilledButton {
            objectName: "linkPlayButton"
            icon.name: "play_arrow"
            iconVariant: "rounded"
            text: "Играть"
            onClicked: dialog.screen.playLinkedServer()
        }
    ]
}
