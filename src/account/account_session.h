#pragma once

#include "utils/iso8601.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

// The session that a successful sign-in or registration hands back: "token", "username" and "expires",
// all JSON strings, "expires" an ISO 8601 date-time (local time when it names no zone).
struct AccountSession {
    QString token;
    QString username;
    iso8601::Instant expires;

    // Nothing when a member is missing or not a string, or "expires" does not parse.
    static std::optional<AccountSession> fromAnswer(const QJsonObject &answer);
    // Stores the session of `answer` as the signed-in one: false when the answer holds none or it
    // cannot be stored.
    static QCoro::Task<bool> storeFromAnswer(QJsonObject answer);
};
