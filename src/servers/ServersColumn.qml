pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// The master list: header with the time of the last update, the summary and the refresh button, the
// search field with the filters and the sort, the error banner of a failed refresh, the bar of the
// game's installation, and the list of servers (or its loading or empty view). Ctrl+F goes to the search,
// F5 refreshes the list and asks for a newer release of the game, Enter on a card starts the game.
Item {
    id: column
    required property ServerListScreenState screen

    Shortcut {
        sequence: "Ctrl+F"
        onActivated: search.forceActiveFocus()
    }
    Shortcut {
        sequence: "F5"
        onActivated: column.screen.refreshAll()
    }

    Item {
        id: header
        x: 24
        y: 20
        width: column.width - 48
        height: Math.max(titles.implicitHeight, refreshButton.height)

        Column {
            id: titles
            anchors.left: parent.left
            anchors.right: refreshButton.left
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: "Мастер-лист"
                font.family: Type.family
                font.pixelSize: 28
                font.weight: Font.Black
                color: Theme.onSurface
                elide: Text.ElideRight
            }
            Text {
                objectName: "updatedText"
                textFormat: Text.PlainText
                width: parent.width
                text: column.screen.updatedText
                font: Type.bodySmall
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
            }
            Text {
                objectName: "summaryText"
                textFormat: Text.PlainText
                width: parent.width
                visible: !column.screen.isLoading
                text: column.screen.summaryText
                font: Type.bodySmall
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
            }
        }

        IconButton {
            id: refreshButton
            objectName: "refreshButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            tonal: true
            icon.name: "refresh"
            tooltip: "Обновить"
            busy: column.screen.isRefreshing
            enabled: !column.screen.isRefreshing
            onClicked: column.screen.refresh()
        }
    }

    Column {
        id: tools
        x: 24
        anchors.top: header.bottom
        anchors.topMargin: 12
        width: column.width - 48
        spacing: 8

        TextField {
            id: search
            objectName: "searchField"
            width: parent.width
            label: "Поиск сервера"
            leadingIcon: "search"
            trailingIcon: search.text !== "" ? "close" : ""
            enabled: !column.screen.showsRecent
            text: column.screen.searchText
            Accessible.name: "Поиск сервера"
            onTextEdited: column.screen.searchText = search.text
            onTrailingIconClicked: column.screen.searchText = ""
            Keys.onEscapePressed: event => {
                event.accepted = search.text !== "";
                column.screen.searchText = "";
            }
            Keys.onDownPressed: list.forceActiveFocus()
        }

        Flow {
            objectName: "filterChips"
            width: parent.width
            spacing: 8

            FilterChip {
                objectName: "onlineChip"
                text: "Онлайн"
                enabled: !column.screen.showsRecent
                checked: column.screen.onlineOnly
                onToggled: column.screen.onlineOnly = checked
            }
            FilterChip {
                objectName: "freeChip"
                text: "Есть места"
                enabled: !column.screen.showsRecent
                checked: column.screen.freeOnly
                onToggled: column.screen.freeOnly = checked
            }
            FilterChip {
                objectName: "favouritesChip"
                text: "Избранное"
                enabled: !column.screen.showsRecent
                checked: column.screen.favouritesOnly
                onToggled: column.screen.favouritesOnly = checked
            }
            FilterChip {
                objectName: "recentChip"
                text: "Недавние"
                checked: column.screen.showsRecent
                onToggled: column.screen.showsRecent = checked
            }
            Repeater {
                model: [
                    { order: ServerListScreenState.MasterOrder, label: "По порядку", name: "sortMaster" },
                    { order: ServerListScreenState.ByName, label: "По имени", name: "sortName" },
                    { order: ServerListScreenState.ByPlayers, label: "По игрокам", name: "sortPlayers" }
                ]
                delegate: FilterChip {
                    required property var modelData
                    objectName: modelData.name
                    text: modelData.label
                    checkable: false
                    enabled: !column.screen.showsRecent
                    checked: column.screen.sortOrder === modelData.order
                    Accessible.role: Accessible.RadioButton
                    onClicked: column.screen.sortOrder = modelData.order
                }
            }
        }
    }

    Rectangle {
        id: banner
        objectName: "errorBanner"
        x: 24
        anchors.top: tools.bottom
        anchors.topMargin: banner.visible ? 16 : 0
        width: column.width - 48
        height: banner.visible ? bannerRow.implicitHeight + 16 : 0
        visible: column.screen.errorText !== ""
        radius: 12
        color: Theme.errorContainer

        Icon {
            id: bannerIcon
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            name: "error"
            variant: "outlined"
            color: Theme.onErrorContainer
        }
        Item {
            id: bannerRow
            anchors.left: bannerIcon.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            implicitHeight: Math.max(bannerText.implicitHeight, retryButton.implicitHeight)
            height: implicitHeight

            Text {
                id: bannerText
                objectName: "errorText"
                textFormat: Text.PlainText
                anchors.left: parent.left
                anchors.right: retryButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: column.screen.errorText
                font: Type.bodyMedium
                color: Theme.onErrorContainer
                wrapMode: Text.Wrap
            }
            TextButton {
                id: retryButton
                objectName: "retryButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Повторить"
                contentColor: Theme.onErrorContainer
                onClicked: column.screen.refresh()
            }
        }
    }

    GameInstallBar {
        id: installBar
        screen: column.screen
        x: 24
        anchors.top: banner.bottom
        anchors.topMargin: installBar.visible ? 16 : 0
        width: column.width - 48
        height: installBar.visible ? installBar.implicitHeight : 0
    }

    Item {
        id: listArea
        anchors.top: installBar.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right

        CircularProgress {
            objectName: "loadingView"
            anchors.centerIn: parent
            visible: column.screen.isLoading
            indeterminate: true
        }

        Text {
            objectName: "emptyView"
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: !column.screen.isLoading && column.screen.totalCount === 0 && !column.screen.showsRecent
            text: "Серверы пока не найдены"
            font: Type.bodyLarge
            color: Theme.onSurfaceVariant
        }

        Text {
            objectName: "noRecentView"
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: column.screen.showsRecent && column.screen.servers.count === 0
            text: "Недавних серверов пока нет"
            font: Type.bodyLarge
            color: Theme.onSurfaceVariant
        }

        Column {
            objectName: "nothingFoundView"
            anchors.centerIn: parent
            visible: !column.screen.isLoading && column.screen.nothingFound && !column.screen.showsRecent
            spacing: 8

            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Ничего не найдено"
                font: Type.bodyLarge
                color: Theme.onSurfaceVariant
            }
            TextButton {
                objectName: "clearSearchButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Сбросить поиск"
                onClicked: column.screen.clearSearch()
            }
        }

        ListView {
            id: list
            objectName: "serverList"
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 12
            visible: !column.screen.isLoading && column.screen.servers.count > 0
            clip: true
            spacing: 12
            bottomMargin: 24
            boundsBehavior: Flickable.StopAtBounds
            // Cards scrolled out of view are kept and show the rows scrolled in, rather than made anew.
            reuseItems: true
            // No cards made ready beyond the view: a refresh that re-sorts the list then gives new servers
            // only to the cards on screen, and the frame that draws them is shorter.
            cacheBuffer: 0
            keyNavigationEnabled: true
            // The arrows bring the next card into view at once, however far the list is.
            highlightMoveVelocity: -1
            highlightMoveDuration: 120
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: "Серверы"
            model: column.screen.servers
            // The model follows the current server through a refresh that rearranges the whole list.
            onCurrentIndexChanged: {
                if (!list.currentMovedAway)
                    column.screen.servers.followCurrent(currentIndex);
            }
            // The current server went to another row while the list had no keyboard focus: the view takes
            // the row up when it gets the focus. Moving the current row goes to the card and back, making
            // the cards of both places, which is worth it only while the keys act on the current card.
            property bool currentMovedAway: false
            function takeUpCurrent(row: int) {
                // The card keeps the focus; the view stays where it was.
                const y = list.contentY;
                if (row >= 0)
                    list.currentIndex = row;
                list.contentY = y;
                column.screen.servers.followCurrent(list.currentIndex);
            }
            onActiveFocusChanged: {
                if (list.activeFocus && list.currentMovedAway) {
                    list.currentMovedAway = false;
                    list.takeUpCurrent(column.screen.servers.currentServerRow());
                }
            }
            Connections {
                target: column.screen.servers
                function onCurrentMoved(row) {
                    if (list.activeFocus)
                        list.takeUpCurrent(row);
                    else
                        list.currentMovedAway = true;
                }
            }
            Keys.onReturnPressed: column.screen.launch(list.currentIndex)
            Keys.onEnterPressed: column.screen.launch(list.currentIndex)
            delegate: ServerCard {
                id: serverCard
                screen: column.screen
                width: list.width - 12
                isCurrent: ListView.isCurrentItem
                showsFocus: ListView.isCurrentItem && list.activeFocus
                // A card whose button was clicked becomes the current one, so the keys go on from there.
                onActiveFocusChanged: {
                    if (serverCard.activeFocus && !serverCard.ListView.isCurrentItem)
                        list.currentIndex = serverCard.index;
                }
                // A card kept for rows to come is hidden, from the pointer, the keys and screen readers too.
                ListView.onPooled: serverCard.visible = false
                ListView.onReused: serverCard.visible = true
            }
            ScrollBar.vertical: ScrollBar {}
        }
    }
}
