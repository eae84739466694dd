#pragma once

#include "utils/build_settings.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// Client of the account API: sign-in, registration and the token check. No instances, no state;
// every failure (refusal, network, time-out, undecodable answer) is nothing or false.
class AuthService {
public:
    AuthService() = delete;

    static constexpr std::chrono::milliseconds kTimeout{12000};

    // Production values by default; tests point them elsewhere. Nothing outside the code can.
    struct Settings {
        QUrl origin = buildsettings::accountApiOrigin();
        std::chrono::milliseconds timeout = kTimeout;
    };
    static Settings &settings();

    // The answer object on status 200, else nothing.
    static QCoro::Task<std::optional<QJsonObject>> login(QString email, QString password);
    // The answer object on status 200 or 201, else nothing.
    static QCoro::Task<std::optional<QJsonObject>> registerAccount(QString name, QString email, QString password,
                                                                   QString passwordConfirmation,
                                                                   QString veltranaId);
    // True only for status 200 with an object whose "valid" is the JSON true.
    static QCoro::Task<bool> validateToken(QString token);

    static QUrl endpoint(const QString &path);
};
