#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QObject;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace veltrana::test {

// Sends the preference store of this process to a fresh folder of its own, so that tests never read
// or write the user's. The folder lives as long as the returned object.
class IsolatedPreferences {
public:
    IsolatedPreferences();
    // Writes `value` under `key`, or removes the key when value is null.
    void set(const QString &key, const QString &value);
    QString get(const QString &key) const;
    bool contains(const QString &key) const;
    // The file that holds the store (INI on this platform).
    QString file() const;
    // Makes the store unusable (a folder where its file would be); false when that fails.
    bool makeUnusable() const;
    // Removes the store's file or that folder, leaving an empty store.
    void clear() const;

private:
    QTemporaryDir m_dir;
};

// Makes the launcher's QML modules available to `engine`, as the executable does.
void prepareEngine(QQmlEngine &engine);

// The navigation stack of the application frame shown in `window` (null when there is none), the
// objectName of every screen on it from the bottom up, and the screen on top.
QObject *navigationStack(const QQuickWindow *window);
QStringList screenNames(const QQuickWindow *window);
QQuickItem *currentScreen(const QQuickWindow *window);

// A left click in the middle of `item`, as the user makes it.
void clickCentre(QQuickWindow *window, const QQuickItem *item);

// Lets the HTTPS exchanges still under way (a screen that left with a request out) end, at most 15 s,
// so that a test program ends with no work in flight. False when some are still running then.
bool waitForExchanges();

} // namespace veltrana::test
