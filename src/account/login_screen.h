#pragma once

#include "ui/screen_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

// The sign-in screen of the route "/login": e-mail and password go to the account API; the session it
// returns is stored and the install folder screen takes this screen's place.
class LoginScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged FINAL)

public:
    using ScreenState::ScreenState;

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    QString errorText() const { return m_errorText; }
    bool isLoading() const { return m_isLoading; }

    // One sign-in attempt; does nothing while one is under way.
    Q_INVOKABLE void login();
    // Opens the registration screen above this one, unless an attempt is under way.
    Q_INVOKABLE void goToRegister();

signals:
    void emailChanged();
    void passwordChanged();
    void errorTextChanged();
    void isLoadingChanged();

private:
    static QCoro::Task<> attempt(QPointer<LoginScreenState> screen, QString email, QString password);
    void setErrorText(const QString &text);
    void setLoading(bool loading);

    QString m_email;
    QString m_password;
    QString m_errorText;
    bool m_isLoading = false;
};
