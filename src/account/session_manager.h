#pragma once

#include "utils/iso8601.h"
#include "utils/local_store.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

// The signed-in session in a JSON file of its own in the launcher's application folder. No instances and
// nothing cached: every call reads or writes the file afresh, on the calling thread (a file of a few
// hundred bytes and, on Windows, one DPAPI call). Failures reach the caller as a Failure value.
class SessionManager {
public:
    SessionManager() = delete;

    static inline const QString kAppFolderName = QStringLiteral("VeltranaLauncher");
    static inline const QString kSessionFileName = QStringLiteral("session.json");
    static inline const QString kNoAppDataMessage =
        QStringLiteral("APPDATA is not available on this platform");

    // Production values by default; tests change them.
    struct Settings {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };
    static Settings &settings();

    using Failure = localstore::Failure;
    template <typename T> using Result = localstore::Result<T>;

    // The session file's object with every member, "token" unsealed, while "expires" has not passed.
    // A damaged, undated or expired file is deleted. Never fails.
    static std::optional<QJsonObject> loadSession();
    // Writes {"token": sealed, "username", "expires": UTC} over the file in one step.
    static Result<void> saveSession(const QString &token, const QString &username, iso8601::Instant expires);
    static Result<void> clearSession();
    // The members of loadSession() in their text form: nothing without a valid session or when the member
    // is absent or null. getToken is how everything that sends or checks the token reads it.
    static std::optional<QString> getToken();
    static std::optional<QString> getUsername();

    // The application folder, made if missing.
    static Result<QString> appDirectory();
    static Result<QString> sessionFile();
};
