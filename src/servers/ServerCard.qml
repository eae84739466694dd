pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// One server of the master list: its state, name, players and version, the favourite star and the play
// button (disabled, with the reason over it, while the game is not installed or is being updated); in
// the list of recent servers also when it was last played, and while the game client runs for it, that
// it is being played. On a narrow card the star and
// the play button go to a row of their own and the state badge to the line under the name, so the name
// has the card's width; a name that still does not fit shows whole in a tooltip.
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
    required property bool favourite
    required property string lastPlayed
    required property bool playing

    // The keyboard's current card in the list, and whether it shows so.
    property bool isCurrent: false
    property bool showsFocus: false
    // Only the current card's buttons are on the Tab key's way: Tab goes from the card to its star and
    // its play button, then on past the list. A button of another card takes the focus when clicked. A
    // button keeps its place on the way while it has the focus (an item with the focus cannot leave it).
    function focusPolicyOf(button: Item): int {
        return card.isCurrent || button.activeFocus ? Qt.StrongFocus : Qt.ClickFocus;
    }

    // A button that the focus leaves for another item lets go of it, so that the card itself has the
    // focus when the keys come back to it (a window that loses the focus to another keeps it in place).
    function letGoOfFocus(button: Item) {
        if (!button.activeFocus && card.Window.active)
            button.focus = false;
    }

    readonly property color stateColor: card.screen.stateColor(card.serverState, Theme.error)
    // With less room than this for the texts beside the buttons, the buttons get a row of their own.
    readonly property bool narrow: card.availableWidth - 64 - buttons.width - 16 < 300

    function faded(colour: color, alpha: real): color {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha);
    }

    padding: 16
    implicitHeight: (card.narrow ? top.height + 12 + buttons.height
                                 : Math.max(top.height, buttons.height)) + topPadding + bottomPadding
    Accessible.role: Accessible.ListItem
    // Read as its name, state and players.
    Accessible.name: card.name + ", " + card.stateLabel + ", " + card.details + (card.playing ? ", Идёт игра" : "")

    Item {
        id: content
        anchors.fill: parent

        FocusRing {
            anchors.margins: -card.padding - 5
            visible: card.showsFocus
            cornerRadius: card.radius
        }

        Item {
            id: top
            x: 0
            y: card.narrow ? 0 : (content.height - top.height) / 2
            width: card.narrow ? content.width : content.width - buttons.width - 16
            height: Math.max(48, texts.height)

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

            // The name, the state badge and the details: the badge beside the name while both fit,
            // else at the start of the details line.
            Item {
                id: texts
                anchors.left: tile.right
                anchors.leftMargin: 16
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                readonly property bool badgeBelow: nameText.implicitWidth + 10 + badge.width > texts.width
                readonly property real firstLine: texts.badgeBelow ? nameText.height
                                                                   : Math.max(nameText.height, badge.height)
                readonly property real secondLine: texts.badgeBelow ? Math.max(badge.height, detailsText.height)
                                                                    : detailsText.height
                height: texts.firstLine + 4 + texts.secondLine
                        + (lastPlayedText.visible ? 4 + lastPlayedText.height : 0)
                        + (playingText.visible ? 4 + playingText.height : 0)

                Text {
                    id: nameText
                    objectName: "serverName"
                    textFormat: Text.PlainText
                    y: (texts.firstLine - height) / 2
                    // The room the name has, whatever its length, so that another name is laid out once
                    // and not again for a width of its own; the badge follows the name's laid-out width.
                    width: texts.badgeBelow ? texts.width : texts.width - badge.width - 10
                    // From the left like the rest of the card, a right-to-left name too: the badge stands
                    // after the name's laid-out width.
                    horizontalAlignment: Text.AlignLeft
                    text: card.name
                    font.family: Type.family
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    color: Theme.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1

                    HoverHandler {
                        id: nameHover
                    }
                    ToolTip {
                        objectName: "nameToolTip"
                        // Only while the pointer is on the name: a card that shows another server after
                        // a refresh then lays out no hidden copy of its name.
                        text: nameHover.hovered ? card.name : ""
                        visible: nameText.truncated && nameHover.hovered
                        delay: 500
                    }
                }
                Rectangle {
                    id: badge
                    x: texts.badgeBelow ? 0 : nameText.contentWidth + 10
                    y: texts.badgeBelow ? texts.firstLine + 4 + (texts.secondLine - height) / 2
                                        : (texts.firstLine - height) / 2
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
                Text {
                    id: detailsText
                    objectName: "serverDetails"
                    textFormat: Text.PlainText
                    x: texts.badgeBelow ? badge.width + 8 : 0
                    y: texts.firstLine + 4 + (texts.secondLine - height) / 2
                    width: texts.width - x
                    text: card.details
                    font: Type.bodyMedium
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    id: lastPlayedText
                    objectName: "lastPlayed"
                    textFormat: Text.PlainText
                    visible: card.lastPlayed !== ""
                    y: texts.firstLine + 4 + texts.secondLine + 4
                    width: texts.width
                    text: "Последняя игра: " + card.lastPlayed
                    font: Type.bodySmall
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    id: playingText
                    objectName: "playingText"
                    textFormat: Text.PlainText
                    visible: card.playing
                    y: texts.firstLine + 4 + texts.secondLine
                       + (lastPlayedText.visible ? 4 + lastPlayedText.height : 0) + 4
                    width: texts.width
                    text: "Идёт игра"
                    font: Type.labelMedium
                    color: Theme.primary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        Row {
            id: buttons
            x: content.width - buttons.width
            y: card.narrow ? top.height + 12 : (content.height - buttons.height) / 2
            spacing: 8

            IconButton {
                id: star
                objectName: "favouriteButton"
                anchors.verticalCenter: parent.verticalCenter
                icon.name: card.favourite ? "star" : "star_border"
                tooltip: card.favourite ? "Убрать из избранного" : "В избранное"
                focusPolicy: card.focusPolicyOf(star)
                onActiveFocusChanged: card.letGoOfFocus(star)
                // Shift+Tab from the first button goes back to the card.
                Keys.onBacktabPressed: star.focus = false
                onClicked: card.screen.toggleFavourite(card.index)
            }
            // The play button's place: a disabled button takes no hover, so its place tells why.
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: playButton.width
                height: playButton.height

                FilledButton {
                    id: playButton
                    objectName: "playButton"
                    icon.name: "play_arrow"
                    iconVariant: "rounded"
                    text: card.playLabel
                    Accessible.name: card.playLabel + ": " + card.name
                    Accessible.description: GameInstall.playBlockedReason
                    enabled: card.online && !card.screen.isLaunching && GameInstall.playBlockedReason === ""
                    focusPolicy: card.focusPolicyOf(playButton)
                    onActiveFocusChanged: card.letGoOfFocus(playButton)
                    onClicked: card.screen.launch(card.index)
                }
                HoverHandler {
                    id: playHover
                }
                // Why the game cannot start now, over the play button of an online server.
                ToolTip {
                    objectName: "playBlockedToolTip"
                    text: GameInstall.playBlockedReason
                    visible: card.online && GameInstall.playBlockedReason !== "" && playHover.hovered
                    delay: 300
                }
            }
        }
    }
}
