pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// One server of the master list: its state, name, players and version, and the play button.
Card {
    id: card
    objectName: "serverCard"

    required property ServerListScreenState screen
    required property int index
    required property string name
    required property int serverState
    required property string stateLabel
    required property string details
    required property bool online
    required property string playLabel

    readonly property color stateColor: card.screen.stateColor(card.serverState, Theme.error)

    function faded(colour: color, alpha: real): color {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha);
    }

    padding: 16
    implicitHeight: Math.max(48, texts.implicitHeight, playButton.implicitHeight) + topPadding + bottomPadding

    Item {
        anchors.fill: parent

        Rectangle {
            id: tile
            width: 48
            height: 48
            anchors.verticalCenter: parent.verticalCenter
            radius: 12
            color: card.faded(card.stateColor, 0.16)

            Icon {
                objectName: "stateIcon"
                anchors.centerIn: parent
                name: "public"
                color: card.stateColor
            }
        }

        Column {
            id: texts
            anchors.left: tile.right
            anchors.leftMargin: 16
            anchors.right: playButton.left
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Item {
                width: parent.width
                height: Math.max(nameText.implicitHeight, badge.height)

                Text {
                    id: nameText
                    objectName: "serverName"
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - badge.width - 10)
                    text: card.name
                    font.family: Type.family
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    color: Theme.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Rectangle {
                    id: badge
                    anchors.left: nameText.right
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: badgeText.implicitWidth + 20
                    height: badgeText.implicitHeight + 6
                    radius: height / 2
                    color: card.faded(card.stateColor, 0.16)

                    Text {
                        id: badgeText
                        objectName: "stateLabel"
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: card.stateLabel
                        font.family: Type.family
                        font.pixelSize: 11
                        font.weight: Font.Bold
                        font.letterSpacing: 0.5
                        color: card.stateColor
                    }
                }
            }

            Text {
                objectName: "serverDetails"
                textFormat: Text.PlainText
                width: parent.width
                text: card.details
                font: Type.bodyMedium
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        FilledButton {
            id: playButton
            objectName: "playButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            icon.name: "play_arrow"
            iconVariant: "rounded"
            text: card.playLabel
            enabled: card.online && !card.screen.isLaunching
            onClicked: card.screen.launch(card.index)
        }
    }
}
