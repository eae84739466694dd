import QtQuick
import Veltrana

ScreenPage {
    objectName: "homeScreen"
    title: "Первый запуск Veltrana"

    HomeScreenState {}
}
