#pragma once

#include "utils/local_store.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <expected>

class QQmlEngine;
class QJSEngine;

enum class ThemeMode { Dark, Light };

// Observable holder of the current theme mode. Assigning the value it already holds notifies nobody.
class ThemeModeHolder : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ThemeMode)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed FINAL)

public:
    static ThemeModeHolder *create(QQmlEngine *, QJSEngine *);

    ThemeMode value() const { return m_value; }
    bool isDark() const { return m_value == ThemeMode::Dark; }
    void setValue(ThemeMode value);

signals:
    void changed(ThemeMode value);

private:
    ThemeMode m_value = ThemeMode::Dark;
};

// Keeps the theme mode: restores it from the preference store before the first frame, switches and
// persists it on request. No instances.
class ThemeService {
public:
    ThemeService() = delete;

    static inline const QString kThemeModeKey = QStringLiteral("launcher.theme_mode");

    // The holder, created dark on first use and kept for the whole process.
    static ThemeModeHolder &mode();

    // Sets the mode from the store. When the store cannot be read the mode stays as it is (dark at
    // start-up) and the error is given back.
    static QCoro::Task<std::expected<void, QString>> initialize();

    static bool isDark() { return mode().isDark(); }

    // Switches at once, then stores. A failed store is given back; the mode stays switched.
    static QCoro::Task<std::expected<void, QString>> setDarkMode(bool dark);

    // The stored mode: dark for anything but exactly "light" (also no entry at all).
    static localstore::Result<bool> loadDarkTheme();
    // Stores "dark" or "light".
    static localstore::Result<void> saveDarkTheme(bool dark);
};
