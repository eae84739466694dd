pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Veltrana
import Veltrana.Style

// The settings of the main window: the game's install folder and the dark theme, edited as local
// choices of `dialogState` and written only by "Сохранить". A click outside closes it like "Отмена".
// It opens when made and is destroyed when closed.
Dialog {
    id: dialog
    objectName: "settingsDialog"

    required property SettingsDialogState dialogState

    title: "Настройки"
    width: Math.min(540 + leftPadding + rightPadding, parent ? parent.width - 48 : 588)

    Component.onCompleted: dialog.open()
    Component.onDestruction: Navigator.dialogClosed(dialog)
    onOpened: Navigator.dialogOpened(dialog)
    // However it closes, the dialog goes, and then its choices.
    onClosed: {
        Navigator.dialogClosed(dialog);
        const choices = dialog.dialogState;
        dialog.destroy();
        choices.close();
    }

    Connections {
        target: dialog.dialogState
        function onSaved() {
            dialog.close();
        }
    }

    Column {
        width: dialog.availableWidth
        spacing: 16

        Text {
            textFormat: Text.PlainText
            text: "Расположение файлов"
            font: Type.titleSmall
            color: Theme.onSurface
        }

        T.AbstractButton {
            id: folderBox
            objectName: "folderBox"
            width: parent.width
            implicitHeight: Math.max(56, folderText.implicitHeight + 24)
            focusPolicy: Qt.StrongFocus
            Accessible.name: "Папка установки: " + dialog.dialogState.folderText
            onClicked: chooser.open()

            background: Rectangle {
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: folderBox.hovered ? Theme.onSurface : Theme.outline

                StateLayer {
                    anchors.fill: parent
                    radius: parent.radius
                    color: Theme.onSurface
                    hovered: folderBox.hovered
                    pressed: folderBox.down
                    focused: folderBox.visualFocus
                }
                FocusRing {
                    visible: folderBox.visualFocus
                    cornerRadius: 12
                }
            }

            Item {
                anchors.fill: parent

                Icon {
                    id: folderIcon
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "folder"
                    variant: "outlined"
                    color: Theme.onSurfaceVariant
                }
                Text {
                    id: folderText
                    objectName: "folderText"
                    textFormat: Text.PlainText
                    anchors.left: folderIcon.right
                    anchors.leftMargin: 12
                    anchors.right: editIcon.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.dialogState.folderText
                    font: Type.bodyLarge
                    color: dialog.dialogState.hasFolder ? Theme.onSurface : Theme.onSurfaceVariant
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Icon {
                    id: editIcon
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "edit"
                    variant: "outlined"
                    color: Theme.onSurfaceVariant
                }
            }
        }

        Item {
            width: parent.width
            height: Math.max(themeTexts.implicitHeight, themeSwitch.implicitHeight)

            Column {
                id: themeTexts
                anchors.left: parent.left
                anchors.right: themeSwitch.left
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: "Тёмная тема"
                    font: Type.bodyLarge
                    color: Theme.onSurface
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: "Переключает оформление лаунчера"
                    font: Type.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }

            Switch {
                id: themeSwitch
                objectName: "themeSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                checked: dialog.dialogState.darkMode
                Accessible.name: "Тёмная тема"
                onToggled: dialog.dialogState.darkMode = themeSwitch.checked
            }
        }
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: "Отмена"
            onClicked: dialog.close()
        },
        FilledButton {
            objectName: "saveButton"
            text: "Сохранить"
            enabled: dialog.dialogState.hasFolder
            onClicked: dialog.dialogState.save()
        }
    ]

    FolderDialog {
        id: chooser
        objectName: "folderChooser"
        title: "Папка установки Veltrana"
        currentFolder: dialog.dialogState.chooserFolder
        parentWindow: dialog.parent ? dialog.parent.Window.window : null
        onAccepted: dialog.dialogState.chooseFolder(chooser.selectedFolder)
    }
}
