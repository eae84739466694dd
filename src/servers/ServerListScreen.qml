pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Veltrana
import Veltrana.Style

// The main window: sidebar, master list and, on wide windows, the news column, side by side.
ScreenPage {
    id: page
    objectName: "serverListScreen"
    title: "Мастер-лист"
    pageState: screen
    // Nothing is ever pushed over the main window: once it stops being the active screen it has left.
    T.StackView.onStatusChanged: {
        if (page.T.StackView.status === T.StackView.Inactive)
            screen.leave();
    }

    ServerListScreenState {
        id: screen
        availableWidth: page.width
    }

    Row {
        anchors.fill: parent

        Sidebar {
            objectName: "sidebar"
            screen: screen
            width: screen.sidebarWidth
            height: parent.height
        }
        Divider {
            vertical: true
            height: parent.height
        }
        ServersColumn {
            screen: screen
            width: parent.width - screen.sidebarWidth - 1 - (screen.showsNews ? screen.newsWidth + 1 : 0)
            height: parent.height
        }
        Divider {
            visible: screen.showsNews
            vertical: true
            height: parent.height
        }
        NewsColumn {
            objectName: "newsColumn"
            visible: screen.showsNews
            width: screen.newsWidth
            height: parent.height
        }
    }

    // A join link's server is asked about before it starts.
    JoinLinkDialog {
        screen: screen
    }

    // One settings dialog at a time; each opening makes a new one, which goes when it closes.
    property SettingsDialog settingsDialog: null
    Component {
        id: settingsComponent
        SettingsDialog {}
    }
    Connections {
        target: screen
        function onSettingsRequested() {
            if (!page.settingsDialog)
                page.settingsDialog = settingsComponent.createObject(page) as SettingsDialog;
        }
        // The game has started and the player chose so in the settings.
        function onMinimizeRequested() {
            if (page.Window.window)
                page.Window.window.showMinimized();
        }
    }
}
