/*
 * Loads and saves the theme choice in the preference store. Neither coroutine awaits anything, so
 * the store is accessed on the calling thread before the task is handed back.
 */
#include "session_manager.h"

#include <QSettings>

namespace {
QString describe(QSettings::Status status) {
    switch (status) {
    case QSettings::AccessError:
        return QStringLiteral("the preference store cannot be accessed");
    case QSettings::FormatError:
        return QStringLiteral("the preference store is damaged");
    case QSettings::NoError:
        break;
    }
    return {};
}
} // namespace

QCoro::Task<std::expected<bool, QString>> SessionManager::loadDarkTheme() {
    QSettings settings;
    // Checked before reading, so that an unusable store is reported and not taken for the dark
    // default.
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    co_return settings.value(kThemeModeKey).toString() != QLatin1String("light");
}

QCoro::Task<std::expected<void, QString>> SessionManager::saveDarkTheme(bool dark) {
    QSettings settings;
    settings.setValue(kThemeModeKey, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // Without this the write could fail after the result was already decided.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    co_return {};
}
