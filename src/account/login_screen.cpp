/*
 * Holds the sign-in form's values and runs one attempt at a time. login() marks the form busy and
 * passes copies of the fields to attempt(), which asks the account API, stores the session and
 * navigates. Each way out that finds the screen still shown clears the busy flag, otherwise the
 * form would stay locked.
 */
#include "account/login_screen.h"

#include "account/account_session.h"
#include "account/auth_service.h"
#include "ui/navigator.h"

void LoginScreenState::setEmail(const QString &email) {
    setAndNotify(m_email, email, &LoginScreenState::emailChanged);
}

void LoginScreenState::setPassword(const QString &password) {
    setAndNotify(m_password, password, &LoginScreenState::passwordChanged);
}

void LoginScreenState::setErrorText(const QString &text) {
    setAndNotify(m_errorText, text, &LoginScreenState::errorTextChanged);
}

void LoginScreenState::setLoading(bool loading) {
    setAndNotify(m_isLoading, loading, &LoginScreenState::isLoadingChanged);
}

void LoginScreenState::login() {
    if (m_isLoading)
        return;
    // One change: the old message goes as the form turns busy.
    m_isLoading = true;
    m_errorText.clear();
    // Both fields are set before either signal, so a handler of the first already sees the empty
    // message.
    emit isLoadingChanged();
    emit errorTextChanged();
    // The password goes as typed, since its spaces may count. The dropped task runs on by itself.
    attempt(this, m_email.trimmed(), m_password);
}

void LoginScreenState::goToRegister() {
    if (m_isLoading)
        return;
    if (Navigator *nav = navigator())
        nav->push(QStringLiteral("/register"));
}

// Static, with a QPointer instead of this: the screen can be destroyed during either wait.
QCoro::Task<> LoginScreenState::attempt(QPointer<LoginScreenState> screen, QString email, QString password) {
    const std::optional<QJsonObject> answer = co_await AuthService::login(email, password);
    if (!isShown(screen))
        co_return; // closed meanwhile: nothing is stored
    if (!answer) {
        screen->setErrorText(QStringLiteral("Ошибка авторизации"));
        screen->setLoading(false);
        co_return;
    }

    const bool stored = co_await AccountSession::storeFromAnswer(*answer);
    if (!isShown(screen))
        co_return;
    if (!stored) {
        screen->setErrorText(QStringLiteral("Ошибка сети при авторизации"));
        screen->setLoading(false);
        co_return;
    }
    if (Navigator *nav = screen->navigator())
        nav->replaceTop(QStringLiteral("/home"));
    if (screen) // the replaced screen may already be gone
        screen->setLoading(false);
}
