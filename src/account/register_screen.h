#pragma once

#include "ui/screen_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

// The registration screen of the route "/register": creates an account and signs in with it. It has no
// busy state: every press sends its own request with a new client identifier.
class RegisterScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged FINAL)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged FINAL)
    Q_PROPERTY(QString passwordConfirmation READ passwordConfirmation WRITE setPasswordConfirmation NOTIFY
                   passwordConfirmationChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)

public:
    using ScreenState::ScreenState;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    QString passwordConfirmation() const { return m_passwordConfirmation; }
    void setPasswordConfirmation(const QString &password);
    QString errorText() const { return m_errorText; }

    // One registration attempt with a new random identifier.
    Q_INVOKABLE void registerAccount();
    // Opens a new sign-in screen above this one.
    Q_INVOKABLE void goToLogin();

    // A version 4 UUID from the system's secure random source, 36 lower-case characters with hyphens.
    static QString newClientId();

signals:
    void nameChanged();
    void emailChanged();
    void passwordChanged();
    void passwordConfirmationChanged();
    void errorTextChanged();

private:
    static QCoro::Task<> attempt(QPointer<RegisterScreenState> screen, QString name, QString email,
                                 QString password, QString passwordConfirmation);
    void fail();

    QString m_name;
    QString m_email;
    QString m_password;
    QString m_passwordConfirmation;
    QString m_errorText;
};
