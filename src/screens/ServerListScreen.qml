import QtQuick
import Veltrana

ScreenPage {
    objectName: "serverListScreen"
    title: "Мастер-лист"

    ServerListScreenState {}
}
