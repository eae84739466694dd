#pragma once

#include <QCoroTask>
#include <QString>

#include <expected>

// What the launcher remembers for the user between runs. No instances and nothing cached: every
// operation reads the preference store afresh. Failures of the store reach the caller as an error text.
class SessionManager {
public:
    SessionManager() = delete;

    static inline const QString kThemeModeKey = QStringLiteral("launcher.theme_mode");

    // True for the dark theme: anything but exactly "light" (also no entry at all).
    static QCoro::Task<std::expected<bool, QString>> loadDarkTheme();
    // Stores "dark" or "light".
    static QCoro::Task<std::expected<void, QString>> saveDarkTheme(bool dark);
};
