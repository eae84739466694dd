import QtQuick
import Veltrana

ScreenPage {
    objectName: "registerScreen"
    title: "Регистрация Veltrana"

    RegisterScreenState {}
}
