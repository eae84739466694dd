pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// Sign-in: e-mail and password, "Войти", the way to registration and the message of a failed attempt.
// Enter in a field submits nothing; only the button does.
ScreenPage {
    id: page
    objectName: "loginScreen"
    pageState: screenState
    title: "Veltrana Login"
    titleBar: true

    LoginScreenState {
        id: screenState
        objectName: "loginState"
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
            y: Math.max(32, (flick.height - implicitHeight) / 2)
            x: (flick.width - width) / 2
            width: Math.min(400, page.width - 48)
            spacing: 16

            TextField {
                objectName: "emailField"
                width: parent.width
                label: "Email"
                enabled: !screenState.isLoading
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                Accessible.name: "Email"
                onTextChanged: screenState.email = text
            }

            TextField {
                objectName: "passwordField"
                width: parent.width
                label: "Пароль"
                obscured: true
                enabled: !screenState.isLoading
                Accessible.name: "Пароль"
                onTextChanged: screenState.password = text
            }

            FilledButton {
                objectName: "loginButton"
                width: parent.width
                text: screenState.isLoading ? "" : "Войти"
                busy: screenState.isLoading
                enabled: !screenState.isLoading
                Accessible.name: "Войти"
                onClicked: screenState.login()
            }

            TextButton {
                objectName: "registerLink"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Нет аккаунта? Зарегистрироваться"
                enabled: !screenState.isLoading
                Accessible.name: text
                onClicked: screenState.goToRegister()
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
