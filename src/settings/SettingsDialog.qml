pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import Veltrana
import Veltrana.Style

// The settings of the main window: the game's install folder, what the window does when the game
// starts, the dark theme and the downloads' speed limit and pause while the game runs, edited as local
// choices of `dialogState` and written only by "Сохранить", and the check of the game's files, which
// starts at once. A click outside closes it like "Отмена". Content taller than the window scrolls.
// It makes its choices when made, opens once they are read, and is destroyed when closed.
Dialog {
    id: dialog
    objectName: "settingsDialog"

    readonly property SettingsDialogState dialogState: SettingsDialogState {}

    title: "Настройки"
    width: Math.min(540 + leftPadding + rightPadding, parent ? parent.width - 48 : 588)

    Component.onDestruction: Navigator.dialogClosed(dialog)
    onOpened: Navigator.dialogOpened(dialog)
    // However it closes, the dialog goes, and its choices with it.
    onClosed: {
        Navigator.dialogClosed(dialog);
        dialog.dialogState.leave();
        dialog.destroy();
    }

    Connections {
        target: dialog.dialogState
        function onReadyChanged() {
            if (dialog.dialogState.ready)
                dialog.open();
        }
        function onSaved() {
            dialog.close();
        }
        function onFolderChooserRequested() {
            chooser.open();
        }
    }

    Flickable {
        id: scroller
        objectName: "settingsContent"
        width: dialog.availableWidth
        implicitHeight: Math.min(content.implicitHeight, dialog.parent
                                 ? dialog.parent.height - 48 - dialog.topPadding - dialog.bottomPadding
                                   - dialog.implicitHeaderHeight - dialog.implicitFooterHeight - 2 * dialog.spacing
                                 : content.implicitHeight)
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content
            width: scroller.width
            spacing: 16

            Text {
                textFormat: Text.PlainText
                text: "Расположение файлов"
                font: Type.titleSmall
                color: Theme.onSurface
            }

            FolderBox {
                width: parent.width
                dense: true
                trailingIcon: "edit"
                iconColor: Theme.onSurfaceVariant
                hasFolder: dialog.dialogState.hasFolder
                text: dialog.dialogState.folderText
                Accessible.name: "Папка установки: " + dialog.dialogState.folderText
                onClicked: dialog.dialogState.pickFolder()
            }

            Text {
                objectName: "folderProblem"
                textFormat: Text.PlainText
                width: parent.width
                visible: dialog.dialogState.folderProblem !== ""
                text: dialog.dialogState.folderProblem
                font: Type.bodyMedium
                color: Theme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Item {
                width: parent.width
                height: Math.max(checkTexts.implicitHeight, checkButton.implicitHeight)

                Column {
                    id: checkTexts
                    anchors.left: parent.left
                    anchors.right: checkButton.left
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Text {
                        objectName: "checkText"
                        textFormat: Text.PlainText
                        width: parent.width
                        text: dialog.dialogState.checkText !== "" ? dialog.dialogState.checkText
                                                                  : "Заменит повреждённые файлы"
                        font: Type.bodyMedium
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                    LinearProgress {
                        objectName: "checkProgress"
                        width: parent.width
                        visible: dialog.dialogState.isCheckingFiles
                        indeterminate: (GameInstall.phase !== GameInstall.Downloading
                                        && GameInstall.phase !== GameInstall.Verifying) || GameInstall.bytesTotal <= 0
                        value: GameInstall.bytesTotal > 0 ? GameInstall.bytesDone / GameInstall.bytesTotal : 0
                    }
                }

                OutlinedButton {
                    id: checkButton
                    objectName: "checkFilesButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon.name: "fact_check"
                    iconVariant: "outlined"
                    text: "Проверить файлы игры"
                    busy: dialog.dialogState.isCheckingFiles
                    enabled: dialog.dialogState.canCheckFiles
                    onClicked: dialog.dialogState.checkFiles()
                }
            }

            Item {
                width: parent.width
                height: Math.max(windowText.implicitHeight, windowChoices.implicitHeight)

                Text {
                    id: windowText
                    anchors.left: parent.left
                    anchors.right: windowChoices.left
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "Окно лаунчера при запуске игры"
                    font: Type.bodyLarge
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }
                // One of two: the window stays, or it is minimised.
                Row {
                    id: windowChoices
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    FilterChip {
                        objectName: "keepWindowChip"
                        text: "Оставить"
                        checkable: false
                        checked: !dialog.dialogState.minimizeOnStart
                        Accessible.role: Accessible.RadioButton
                        onClicked: dialog.dialogState.minimizeOnStart = false
                    }
                    FilterChip {
                        objectName: "minimizeWindowChip"
                        text: "Свернуть"
                        checkable: false
                        checked: dialog.dialogState.minimizeOnStart
                        Accessible.role: Accessible.RadioButton
                        onClicked: dialog.dialogState.minimizeOnStart = true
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

            Text {
                textFormat: Text.PlainText
                text: "Загрузка"
                font: Type.titleSmall
                color: Theme.onSurface
            }

            Item {
                width: parent.width
                height: Math.max(limitTexts.implicitHeight, limitField.implicitHeight)

                Column {
                    id: limitTexts
                    anchors.left: parent.left
                    anchors.right: limitField.left
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: "Скорость загрузки, МБ/с"
                        font: Type.bodyLarge
                        color: Theme.onSurface
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "speedLimitNote"
                        textFormat: Text.PlainText
                        width: parent.width
                        text: dialog.dialogState.speedLimitError !== "" ? dialog.dialogState.speedLimitError
                                                                        : "Игра и обновления лаунчера"
                        font: Type.bodyMedium
                        color: dialog.dialogState.speedLimitError !== "" ? Theme.error : Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                }

                TextField {
                    id: limitField
                    objectName: "speedLimitField"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 176
                    text: dialog.dialogState.speedLimitText
                    placeholderText: "без ограничения"
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    error: dialog.dialogState.speedLimitError !== ""
                    Accessible.name: "Скорость загрузки, МБ/с"
                    onTextEdited: dialog.dialogState.speedLimitText = limitField.text
                }
            }

            Item {
                width: parent.width
                height: Math.max(pauseText.implicitHeight, pauseSwitch.implicitHeight)

                Text {
                    id: pauseText
                    textFormat: Text.PlainText
                    anchors.left: parent.left
                    anchors.right: pauseSwitch.left
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Приостанавливать загрузку, пока идёт игра"
                    font: Type.bodyLarge
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }

                Switch {
                    id: pauseSwitch
                    objectName: "pauseWhilePlayingSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: dialog.dialogState.pauseWhilePlaying
                    Accessible.name: "Приостанавливать загрузку, пока идёт игра"
                    onToggled: dialog.dialogState.pauseWhilePlaying = pauseSwitch.checked
                }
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
            enabled: dialog.dialogState.canSave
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
