pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Veltrana
import Veltrana.Style

// First run: where the game is to be installed. While the stored folder is looked up only a busy
// indicator shows; a user with a stored folder goes straight on to the main window.
ScreenPage {
    id: page
    objectName: "homeScreen"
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

    HomeScreenState {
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
                        source: "qrc:/assets/images/hawk.png"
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

                    T.AbstractButton {
                        id: folderBox
                        objectName: "folderBox"
                        width: parent.width
                        implicitHeight: Math.max(56, folderText.implicitHeight + 32)
                        enabled: !screenState.isSaving
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: screenState.hasDirectory ? screenState.directoryText
                                                                  : "Выберите папку установки"
                        Accessible.description: screenState.chooserTitle
                        onClicked: screenState.pickDirectory()

                        // Drawn by its own children: the pieces that name each other stay out of the
                        // control's deferred background and content.
                        OutlineBox {
                            anchors.fill: parent
                            lineColor: folderBox.enabled ? (folderBox.hovered ? Theme.onSurface : Theme.outline)
                                                         : Theme.outlineVariant
                        }
                        StateLayer {
                            anchors.fill: parent
                            radius: 4
                            color: Theme.onSurface
                            hovered: folderBox.enabled && folderBox.hovered
                            pressed: folderBox.down
                            focused: folderBox.visualFocus
                        }
                        FocusRing {
                            visible: folderBox.visualFocus
                            cornerRadius: 4
                        }

                        Icon {
                            id: folderIcon
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            opacity: folderBox.enabled ? 1 : 0.38
                            name: "folder"
                            variant: "outlined"
                            color: Theme.primary
                        }

                        Text {
                            id: folderText
                            objectName: "folderText"
                            textFormat: Text.PlainText
                            anchors.left: folderIcon.right
                            anchors.leftMargin: 16
                            anchors.right: chevron.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            opacity: folderBox.enabled ? 1 : 0.38
                            text: screenState.hasDirectory ? screenState.directoryText
                                                           : "Выберите папку установки"
                            font: Type.bodyLarge
                            color: screenState.hasDirectory ? Theme.onSurface : Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }

                        Icon {
                            id: chevron
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            opacity: folderBox.enabled ? 1 : 0.38
                            name: "chevron_right"
                            color: Theme.onSurfaceVariant
                        }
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
