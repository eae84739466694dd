pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// The game's installation above the master list: what is missing or newer and how much to download,
// the download with its progress, a pause, a check under way, or why the installation failed, each
// with its buttons, or one line when the host offers a stale release. While the game runs, what would
// change its files waits, and the bar says why. Nothing while the game is ready
// (or cannot be looked at); the texts come from the screen's state, the phase and the actions from
// GameInstall.
Rectangle {
    id: bar
    objectName: "gameInstallBar"

    required property ServerListScreenState screen

    readonly property int phase: GameInstall.phase
    readonly property bool failed: bar.phase === GameInstall.Failed
    readonly property bool downloading: bar.phase === GameInstall.Downloading
    readonly property bool offersInstall: bar.phase === GameInstall.Missing || bar.phase === GameInstall.Outdated
    // The host offers a stale release: said in one line, the game as installed stays playable.
    readonly property bool stale: bar.phase === GameInstall.Unavailable && GameInstall.notice !== ""
    readonly property bool showsProgress: bar.downloading || bar.phase === GameInstall.Verifying
                                          || (bar.phase === GameInstall.Paused && GameInstall.bytesTotal > 0)
    readonly property color textColor: bar.failed ? Theme.onErrorContainer : Theme.onSurface
    // Why nothing that changes the game's files may start now (the game runs); empty when it may.
    readonly property string changeBlocked: GameInstall.changeBlockedReason

    visible: bar.offersInstall || bar.downloading || bar.failed || bar.phase === GameInstall.Paused
             || bar.phase === GameInstall.Verifying || bar.stale
    implicitHeight: Math.max(texts.implicitHeight, actions.implicitHeight) + 24
    radius: 12
    color: bar.failed ? Theme.errorContainer : Theme.surfaceContainerHigh
    Accessible.role: Accessible.StatusBar
    Accessible.name: bar.screen.installTitle + (bar.screen.installDetails !== "" ? ", " + bar.screen.installDetails : "")

    Icon {
        id: icon
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        name: bar.failed ? "error"
            : bar.phase === GameInstall.Outdated ? "system_update"
            : bar.phase === GameInstall.Verifying ? "fact_check"
            : bar.phase === GameInstall.Paused ? "pause_circle"
            : bar.stale ? "schedule" : "download"
        variant: "outlined"
        color: bar.failed ? Theme.onErrorContainer : Theme.primary
    }

    Column {
        id: texts
        anchors.left: icon.right
        anchors.leftMargin: 12
        anchors.right: actions.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Text {
            objectName: "installTitle"
            textFormat: Text.PlainText
            width: parent.width
            text: bar.screen.installTitle
            font: Type.titleSmall
            color: bar.textColor
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        LinearProgress {
            objectName: "installProgress"
            width: parent.width
            visible: bar.showsProgress
            indeterminate: bar.phase === GameInstall.Verifying && GameInstall.bytesTotal <= 0
            value: GameInstall.bytesTotal > 0 ? GameInstall.bytesDone / GameInstall.bytesTotal : 0
        }
        Text {
            objectName: "installDetails"
            textFormat: Text.PlainText
            width: parent.width
            visible: text !== ""
            text: bar.screen.installDetails
            font: Type.bodySmall
            color: bar.failed ? Theme.onErrorContainer : Theme.onSurfaceVariant
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "installBlocked"
            textFormat: Text.PlainText
            width: parent.width
            visible: bar.changeBlocked !== "" && (bar.offersInstall || bar.failed || bar.phase === GameInstall.Paused)
            text: bar.changeBlocked
            font: Type.bodySmall
            color: bar.failed ? Theme.onErrorContainer : Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }

    Row {
        id: actions
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        FilledButton {
            objectName: "installButton"
            visible: bar.offersInstall
            icon.name: bar.phase === GameInstall.Outdated ? "system_update" : "download"
            text: bar.phase === GameInstall.Outdated ? "Обновить игру" : "Установить игру"
            enabled: bar.changeBlocked === ""
            onClicked: GameInstall.startInstall()
        }
        TextButton {
            objectName: "pauseButton"
            visible: bar.downloading
            text: "Пауза"
            onClicked: GameInstall.pause()
        }
        FilledButton {
            objectName: "continueButton"
            visible: bar.phase === GameInstall.Paused
            icon.name: "play_arrow"
            text: "Продолжить"
            enabled: bar.changeBlocked === ""
            onClicked: GameInstall.startInstall()
        }
        TextButton {
            objectName: "cancelInstallButton"
            visible: bar.downloading || bar.phase === GameInstall.Paused
            text: "Отменить"
            onClicked: GameInstall.cancel()
        }
        TextButton {
            objectName: "retryInstallButton"
            visible: bar.failed
            text: "Повторить"
            contentColor: Theme.onErrorContainer
            enabled: bar.changeBlocked === ""
            onClicked: GameInstall.startInstall()
        }
    }
}
