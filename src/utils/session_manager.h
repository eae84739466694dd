#pragma once

#include "iso8601.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

// What the launcher remembers for the user between runs: the signed-in session in a JSON file of its
// own, and three entries of the per-user preference store. No instances and nothing cached: every
// operation reads the file or the store afresh. Failures reach the caller as an error text.
class SessionManager {
public:
    SessionManager() = delete;

    static inline const QString kThemeModeKey = QStringLiteral("launcher.theme_mode");
    static inline const QString kInstallDirectoryKey = QStringLiteral("game.install_directory");
    static inline const QString kLegacyExePathKey = QStringLiteral("legacy.exe_path");
    static inline const QString kAppFolderName = QStringLiteral("VeltranaLauncher");
    static inline const QString kSessionFileName = QStringLiteral("session.json");
    static inline const QString kGameExecutable = QStringLiteral("Kestrune.exe");
    static inline const QString kNoAppDataMessage = QStringLiteral("APPDATA is not available on this platform");

    // Production values by default; tests change them.
    struct Settings {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };
    static Settings &settings();

    template <typename T> using Result = std::expected<T, QString>;

    // The session file's object with every member, "token" unsealed, while "expires" has not passed.
    // A damaged, undated or expired file is deleted. Never fails.
    static QCoro::Task<std::optional<QJsonObject>> loadSession();
    // Writes {"token": sealed, "username", "expires": UTC} over the file in one step.
    static QCoro::Task<Result<void>> saveSession(QString token, QString username, iso8601::Instant expires);
    static QCoro::Task<Result<void>> clearSession();
    static QCoro::Task<std::optional<QString>> getToken();
    static QCoro::Task<std::optional<QString>> getUsername();

    static QCoro::Task<Result<std::optional<QString>>> loadGameInstallDirectory();
    static QCoro::Task<Result<void>> saveGameInstallDirectory(QString path);

    // True for the dark theme: anything but exactly "light" (also no entry at all).
    static QCoro::Task<Result<bool>> loadDarkTheme();
    // Stores "dark" or "light".
    static QCoro::Task<Result<void>> saveDarkTheme(bool dark);

    static QCoro::Task<Result<std::optional<QString>>> resolveGameExecutable();

    // The application folder, made if missing.
    static Result<QString> appDirectory();
    static Result<QString> sessionFile();

    // Paths as the launcher writes them on this system: Windows rules, with "\" on Windows and "/"
    // elsewhere.
    static QString normalizePath(const QString &path);
    static QString joinPath(const QString &folder, const QString &name);
};
