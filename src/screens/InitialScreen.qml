import QtQuick
import Veltrana

ScreenPage {
    objectName: "initialScreen"
    title: "Veltrana"

    InitialScreenState {}
}
