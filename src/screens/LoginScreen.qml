import QtQuick
import Veltrana

ScreenPage {
    objectName: "loginScreen"
    title: "Veltrana Login"

    LoginScreenState {}
}
