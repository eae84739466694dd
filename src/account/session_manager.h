#pragma once

#include "utils/iso8601.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

// What the launcher remembers for the user between runs: the signed-in session in a JSON file of its
// own, and three entries of the per-user preference store. No instances and nothing cached: every
// operation reads the file or the store afresh. Failures reach the caller as a Failure value.
class SessionManager {
public:
    SessionManager() = delete;

    static inline const QString kThemeModeKey = QStringLiteral("launcher.theme_mode");
    static inline const QString kInstallDirectoryKey = QStringLiteral("game.install_directory");
    static inline const QString kLegacyExePathKey = QStringLiteral("legacy.exe_path");
    static inline const QString kAppFolderName = QStringLiteral("VeltranaLauncher");
    static inline const QString kSessionFileName = QStringLiteral("session.json");
    static inline const QString kGameExecutable = QStringLiteral("Kestrune.exe");
    static inline const QString kNoAppDataMessage =
        QStringLiteral("APPDATA is not available on this platform");

    // Production values by default; tests change them.
    struct Settings {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };
    static Settings &settings();

    // What went wrong with what the launcher keeps on this computer: `description` says it in English,
    // for logs and tests; the user reads it in words of its own (utils/error_text.h).
    struct Failure {
        enum class Kind {
            NoAppDataFolder, // no folder for application data is known
            FolderNotMade,   // the launcher's folder cannot be made
            StoreUnusable,   // the preference store cannot be read or written
            StoreDamaged,    // the preference store cannot be parsed
            TokenNotSealed,  // the token cannot be sealed for this user
            FileNotWritten,  // the session file cannot be written
            FileNotDeleted,  // the session file cannot be deleted
        };
        Kind kind;
        QString description;
    };
    template <typename T> using Result = std::expected<T, Failure>;

    // The session file's object with every member, "token" unsealed, while "expires" has not passed.
    // A damaged, undated or expired file is deleted. Never fails.
    static QCoro::Task<std::optional<QJsonObject>> loadSession();
    // Writes {"token": sealed, "username", "expires": UTC} over the file in one step.
    static QCoro::Task<Result<void>> saveSession(QString token, QString username, iso8601::Instant expires);
    static QCoro::Task<Result<void>> clearSession();
    // The members of loadSession() in their text form: nothing without a valid session or when the member
    // is absent or null. getToken is how everything that sends or checks the token reads it.
    static QCoro::Task<std::optional<QString>> getToken();
    static QCoro::Task<std::optional<QString>> getUsername();

    static QCoro::Task<Result<std::optional<QString>>> loadGameInstallDirectory();
    static QCoro::Task<Result<void>> saveGameInstallDirectory(QString path);

    // True for the dark theme: anything but exactly "light" (also no entry at all).
    static QCoro::Task<Result<bool>> loadDarkTheme();
    // Stores "dark" or "light".
    static QCoro::Task<Result<void>> saveDarkTheme(bool dark);

    static QCoro::Task<Result<std::optional<QString>>> resolveGameExecutable();

    // The stored texts of `keys`; a key with no entry is not in the answer.
    static QCoro::Task<Result<QHash<QString, QString>>> loadPreferences(QStringList keys);
    // Stores every text of `values` in one write.
    static QCoro::Task<Result<void>> savePreferences(QHash<QString, QString> values);

    // The application folder, made if missing.
    static Result<QString> appDirectory();
    static Result<QString> sessionFile();

    // A path as the launcher stores it on this system: Windows rules, with "\" on Windows and "/"
    // elsewhere. Paths are joined with syspath::join.
    static QString normalizePath(const QString &path);
};
