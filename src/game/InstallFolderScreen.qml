pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import Veltrana
import Veltrana.Style

// First run: where the game is to be installed. While the stored folder is looked up only a busy
// indicator shows; a user with a stored folder goes straight on to the main window.
ScreenPage {
    id: page
    objectName: "installFolderScreen"
    pageState: screenState
    title: "Первый запуск Veltrana"
    titleBar: !screenState.isLoading

    barActions: [
        TextButton {
            objectName: "logoutButton"
            text: "Выйти"
            icon.name: "logout"
            Accessible.name: "Выйти"
            onClicked: screenState.logout()
        }
    ]

    InstallFolderScreenState {
        id: screenState
        objectName: "homeState"
    }

    FolderDialog {
        id: chooser
        objectName: "folderChooser"
        title: screenState.chooserTitle
        parentWindow: page.Window.window
        onAccepted: screenState.directoryChosen(chooser.selectedFolder)
        onRejected: screenState.directoryChosen("")
    }

    Connections {
        target: screenState
        function onFolderChooserRequested() {
            chooser.open();
        }
    }

    CircularProgress {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: screenState.isLoading
        indeterminate: true
        Accessible.name: page.title
    }

    Flickable {
        id: flick
        anchors.fill: parent
        visible: !screenState.isLoading
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content
            x: (flick.width - width) / 2
            y: Math.max(24, (flick.height - implicitHeight) / 2)
            width: Math.min(620, flick.width - 48)
            spacing: 16

            Card {
                objectName: "folderCard"
                width: parent.width
                padding: 32

                Column {
                    width: parent.width
                    spacing: 20

                    Image {
                        anchors.horizontalCenter: parent.horizontalCenter
                        source: "image://veltrana/logo"
                        sourceSize.width: 96
                        sourceSize.height: 96
                        fillMode: Image.PreserveAspectFit
                        Accessible.ignored: true
                    }

                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Куда установить игру?"
                        font.family: Type.headlineSmall.family
                        font.pixelSize: Type.headlineSmall.pixelSize
                        font.weight: 800
                        color: Theme.onSurface
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }

                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Veltrana будет скачивать сюда игровой клиент, карту и ресурсы серверов. Папку можно изменить позже в настройках."
                        font: Type.bodyLarge
                        lineHeight: Type.bodyLargeLineHeight
                        lineHeightMode: Text.FixedHeight
                        color: Theme.onSurfaceVariant
                    }

                    FolderBox {
                        id: folderBox
                        width: parent.width
                        enabled: !screenState.isSaving
                        hasFolder: screenState.hasDirectory
                        text: screenState.hasDirectory ? screenState.directoryText : "Выберите папку установки"
                        Accessible.name: folderBox.text
                        Accessible.description: screenState.chooserTitle
                        onClicked: screenState.pickDirectory()
                    }

                    FilledButton {
                        objectName: "continueButton"
                        width: parent.width
                        text: "Продолжить"
                        icon.name: "arrow_forward"
                        busy: screenState.isSaving
                        enabled: screenState.canContinue
                        Accessible.name: "Продолжить"
                        onClicked: screenState.proceed()
                    }
                }
            }

            Text {
                objectName: "errorText"
                textFormat: Text.PlainText
                width: parent.width
                visible: screenState.errorText !== ""
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: screenState.errorText
                font: Type.bodyMedium
                color: Theme.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }
}
