#include "register_screen.h"

#include "app/navigator.h"
#include "services/account_session.h"
#include "services/auth_service.h"

#include <QUuid>

namespace {
void assign(QString &field, const QString &value, auto &&notify) {
    if (field == value)
        return;
    field = value;
    notify();
}
} // namespace

void RegisterScreenState::setName(const QString &name) {
    assign(m_name, name, [this] { emit nameChanged(); });
}

void RegisterScreenState::setEmail(const QString &email) {
    assign(m_email, email, [this] { emit emailChanged(); });
}

void RegisterScreenState::setPassword(const QString &password) {
    assign(m_password, password, [this] { emit passwordChanged(); });
}

void RegisterScreenState::setPasswordConfirmation(const QString &password) {
    assign(m_passwordConfirmation, password, [this] { emit passwordConfirmationChanged(); });
}

QString RegisterScreenState::newClientId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void RegisterScreenState::registerAccount() {
    // Name and e-mail lose outer spaces; both passwords go out exactly as typed.
    attempt(this, m_name.trimmed(), m_email.trimmed(), m_password, m_passwordConfirmation);
}

void RegisterScreenState::goToLogin() {
    if (Navigator *nav = navigator())
        nav->push(QStringLiteral("/login"));
}

// The message stays until the screen closes; neither typing nor a later attempt clears it.
void RegisterScreenState::fail() {
    const QString text = QStringLiteral("Ошибка регистрации");
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

QCoro::Task<> RegisterScreenState::attempt(QPointer<RegisterScreenState> screen, QString name, QString email,
                                           QString password, QString passwordConfirmation) {
    const std::optional<QJsonObject> answer =
        co_await AuthService::registerAccount(name, email, password, passwordConfirmation, newClientId());
    if (!answer) {
        if (screen)
            screen->fail();
        co_return;
    }

    // The account exists now: its session is stored even when the screen was closed meanwhile.
    const bool stored = co_await AccountSession::storeFromAnswer(*answer);
    if (!screen)
        co_return;
    if (!stored) {
        screen->fail();
        co_return;
    }
    if (Navigator *nav = screen->navigator())
        nav->replaceTop(QStringLiteral("/home"));
}
