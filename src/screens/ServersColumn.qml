pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// The master list: header with the time of the last update and the refresh button, the error banner
// of a failed refresh, and the list of servers (or its loading or empty view).
Item {
    id: column
    required property ServerListScreenState screen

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

    Rectangle {
        id: banner
        objectName: "errorBanner"
        x: 24
        anchors.top: header.bottom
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

    Item {
        id: listArea
        anchors.top: banner.bottom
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
            visible: !column.screen.isLoading && column.screen.servers.count === 0
            text: "Серверы пока не найдены"
            font: Type.bodyLarge
            color: Theme.onSurfaceVariant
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
            keyNavigationEnabled: true
            model: column.screen.servers
            delegate: ServerCard {
                screen: column.screen
                width: list.width - 12
            }
            ScrollBar.vertical: ScrollBar {}
        }
    }
}
