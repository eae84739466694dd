/*
 * Holds the registration form's values and turns each press into a request, a stored session and a
 * move to "/home". Attempts may overlap, each working on its own copies of the fields. An attempt
 * knows its screen only through a QPointer, which it tests before showing a message or navigating,
 * as the screen can vanish during a wait.
 */
#include "account/register_screen.h"

#include "account/account_session.h"
#include "account/auth_service.h"
#include "ui/navigator.h"

#include <QUuid>

void RegisterScreenState::setName(const QString &name) {
    setAndNotify(m_name, name, &RegisterScreenState::nameChanged);
}

void RegisterScreenState::setEmail(const QString &email) {
    setAndNotify(m_email, email, &RegisterScreenState::emailChanged);
}

void RegisterScreenState::setPassword(const QString &password) {
    setAndNotify(m_password, password, &RegisterScreenState::passwordChanged);
}

void RegisterScreenState::setPasswordConfirmation(const QString &password) {
    setAndNotify(m_passwordConfirmation, password, &RegisterScreenState::passwordConfirmationChanged);
}

// The default text form has 38 characters; leaving out the two braces makes it 36.
QString RegisterScreenState::newClientId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void RegisterScreenState::registerAccount() {
    // Name and e-mail lose outer spaces. Both passwords go exactly as typed, even when they
    // differ, so the API's answer decides.
    attempt(this, m_name.trimmed(), m_email.trimmed(), m_password, m_passwordConfirmation);
}

void RegisterScreenState::goToLogin() {
    if (Navigator *nav = navigator())
        nav->push(QStringLiteral("/login"));
}

// The message stays until the screen closes; neither typing nor a later attempt clears it.
void RegisterScreenState::fail() {
    setAndNotify(m_errorText, QStringLiteral("Ошибка регистрации"), &RegisterScreenState::errorTextChanged);
}

QCoro::Task<> RegisterScreenState::attempt(QPointer<RegisterScreenState> screen, QString name, QString email,
                                           QString password, QString passwordConfirmation) {
    const std::optional<QJsonObject> answer =
        co_await AuthService::registerAccount(name, email, password, passwordConfirmation, newClientId());
    if (!answer) {
        // Without an answer there is nothing to store, so a closed screen ends the attempt
        // silently.
        if (isShown(screen))
            screen->fail();
        co_return;
    }

    // The account exists now: its session is stored even when the screen was closed meanwhile.
    const bool stored = co_await AccountSession::storeFromAnswer(*answer);
    if (!isShown(screen))
        co_return;
    if (!stored) {
        screen->fail();
        co_return;
    }
    if (Navigator *nav = screen->navigator())
        nav->replaceTop(QStringLiteral("/home"));
}
