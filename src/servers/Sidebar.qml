pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// The sidebar: brand, menu, and at the bottom the settings entry and the signed-in user with sign-out.
// Below 720 px it is compact: icons only, and sign-out as a lone button.
Rectangle {
    id: sidebar
    required property ServerListScreenState screen
    readonly property bool compact: sidebar.screen.compactSidebar

    color: Theme.surface

    Column {
        id: top
        x: 12
        y: 20
        width: sidebar.width - 24
        spacing: 4

        Item {
            width: parent.width
            height: 56

            Image {
                id: logo
                objectName: "logo"
                x: sidebar.compact ? (parent.width - width) / 2 : 4
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                source: "image://veltrana/logo"
                sourceSize.width: 80
                sourceSize.height: 80
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
            Text {
                textFormat: Text.PlainText
                anchors.left: logo.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !sidebar.compact
                text: "Veltrana"
                font.family: Type.family
                font.pixelSize: 22
                font.weight: Font.Black
                color: Theme.onSurface
                elide: Text.ElideRight
            }
        }

        Item {
            width: 1
            height: 12
        }

        MenuButton {
            objectName: "serversMenu"
            width: parent.width
            compact: sidebar.compact
            iconName: "dns"
            iconVariant: "rounded"
            text: "Серверы"
            selected: true
        }
        MenuButton {
            objectName: "newsMenu"
            width: parent.width
            compact: sidebar.compact
            iconName: "newspaper"
            iconVariant: "rounded"
            text: "Новости"
            onClicked: sidebar.screen.showNews()
        }
    }

    Column {
        id: bottom
        x: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: sidebar.width - 24
        spacing: 12

        MenuButton {
            objectName: "settingsMenu"
            width: parent.width
            compact: sidebar.compact
            iconName: "settings"
            iconVariant: "outlined"
            text: "Настройки"
            onClicked: sidebar.screen.openSettings()
        }

        Divider {
            width: parent.width
        }

        Item {
            width: parent.width
            height: 48

            IconButton {
                objectName: "logoutButton"
                anchors.right: parent.right
                anchors.rightMargin: sidebar.compact ? (parent.width - width) / 2 : 0
                anchors.verticalCenter: parent.verticalCenter
                icon.name: "logout"
                tooltip: "Выйти из аккаунта"
                onClicked: sidebar.screen.logout()
            }

            Rectangle {
                id: avatar
                objectName: "avatar"
                visible: !sidebar.compact
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                radius: 20
                color: Theme.primaryContainer

                Text {
                    objectName: "avatarText"
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: sidebar.screen.avatarText
                    font.family: Type.family
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: Theme.onPrimaryContainer
                }
            }

            Column {
                visible: !sidebar.compact
                anchors.left: avatar.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 44
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    objectName: "userName"
                    textFormat: Text.PlainText
                    width: parent.width
                    text: sidebar.screen.userName
                    font.family: Type.family
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    color: Theme.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: "В сети"
                    font: Type.bodySmall
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                }
            }
        }
    }
}
