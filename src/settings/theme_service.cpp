#include "settings/theme_service.h"

#include "account/session_manager.h"

#include <QJSEngine>

void ThemeModeHolder::setValue(ThemeMode value) {
    if (value == m_value)
        return;
    m_value = value;
    emit changed(value);
}

ThemeModeHolder *ThemeModeHolder::create(QQmlEngine *, QJSEngine *) {
    ThemeModeHolder *holder = &ThemeService::mode();
    QJSEngine::setObjectOwnership(holder, QJSEngine::CppOwnership);
    return holder;
}

ThemeModeHolder &ThemeService::mode() {
    static ThemeModeHolder *const holder = new ThemeModeHolder;
    return *holder;
}

QCoro::Task<std::expected<void, QString>> ThemeService::initialize() {
    const auto dark = co_await SessionManager::loadDarkTheme();
    if (!dark)
        co_return std::unexpected(dark.error().description);
    mode().setValue(*dark ? ThemeMode::Dark : ThemeMode::Light);
    co_return {};
}

QCoro::Task<std::expected<void, QString>> ThemeService::setDarkMode(bool dark) {
    mode().setValue(dark ? ThemeMode::Dark : ThemeMode::Light);
    const auto saved = co_await SessionManager::saveDarkTheme(dark);
    if (!saved)
        co_return std::unexpected(saved.error().description);
    co_return {};
}
