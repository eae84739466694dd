pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// Registration: name, e-mail and the password twice. Every control stays enabled; a failure's message
// stays until the screen closes. Enter in a field submits nothing.
ScreenPage {
    id: page
    objectName: "registerScreen"
    pageState: screenState
    title: "Регистрация Veltrana"
    titleBar: true

    RegisterScreenState {
        id: screenState
        objectName: "registerState"
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, form.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: form
            x: (flick.width - width) / 2
            y: Math.max(32, (flick.height - implicitHeight) / 2)
            width: Math.min(400, page.width - 48)
            spacing: 16

            TextField {
                objectName: "nameField"
                width: parent.width
                label: "Имя"
                Accessible.name: "Имя"
                onTextChanged: screenState.name = text
            }

            TextField {
                objectName: "emailField"
                width: parent.width
                label: "Email"
                Accessible.name: "Email"
                onTextChanged: screenState.email = text
            }

            TextField {
                objectName: "passwordField"
                width: parent.width
                label: "Пароль"
                obscured: true
                Accessible.name: "Пароль"
                onTextChanged: screenState.password = text
            }

            TextField {
                objectName: "confirmPasswordField"
                width: parent.width
                label: "Повторите пароль"
                obscured: true
                Accessible.name: "Повторите пароль"
                onTextChanged: screenState.passwordConfirmation = text
            }

            FilledButton {
                objectName: "registerButton"
                width: parent.width
                text: "Создать аккаунт"
                Accessible.name: text
                onClicked: screenState.registerAccount()
            }

            TextButton {
                objectName: "loginLink"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Уже есть аккаунт? Войти"
                Accessible.name: text
                onClicked: screenState.goToLogin()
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
