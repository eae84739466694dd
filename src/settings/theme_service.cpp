/*
 * Keeps one light or dark mode for the whole process and its entry in QSettings. C++ and QML share
 * the same holder, whose changed signal announces a switch. At start the stored value goes into
 * the holder; a later switch sets the holder first and then writes the entry.
 */
#include "settings/theme_service.h"

#include <QJSEngine>
#include <QSettings>

void ThemeModeHolder::setValue(ThemeMode value) {
    if (value == m_value)
        return;
    m_value = value;
    emit changed(value);
}

ThemeModeHolder *ThemeModeHolder::create(QQmlEngine *, QJSEngine *) {
    ThemeModeHolder *holder = &ThemeService::mode();
    // Without this the QML engine would own the singleton and delete it, while mode() still hands
    // out the same object.
    QJSEngine::setObjectOwnership(holder, QJSEngine::CppOwnership);
    return holder;
}

ThemeModeHolder &ThemeService::mode() {
    static ThemeModeHolder *const holder = new ThemeModeHolder;
    return *holder;
}

QCoro::Task<std::expected<void, QString>> ThemeService::initialize() {
    const auto dark = loadDarkTheme();
    if (!dark)
        co_return std::unexpected(dark.error().description);
    mode().setValue(*dark ? ThemeMode::Dark : ThemeMode::Light);
    co_return {};
}

QCoro::Task<std::expected<void, QString>> ThemeService::setDarkMode(bool dark) {
    mode().setValue(dark ? ThemeMode::Dark : ThemeMode::Light);
    const auto saved = saveDarkTheme(dark);
    if (!saved)
        co_return std::unexpected(saved.error().description);
    co_return {};
}

localstore::Result<bool> ThemeService::loadDarkTheme() {
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        return std::unexpected(localstore::failure(settings.status()));
    return settings.value(kThemeModeKey).toString() != QLatin1String("light");
}

localstore::Result<void> ThemeService::saveDarkTheme(bool dark) {
    QSettings settings;
    settings.setValue(kThemeModeKey, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // Writes now instead of at some later moment, so that the status below covers the write
    // itself.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return std::unexpected(localstore::failure(settings.status()));
    return {};
}
