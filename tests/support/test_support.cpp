/*
 * Redirects QSettings into a temporary folder and gives tests a way to inspect and click a QML
 * window. Each preference method opens its own QSettings, which picks up the paths the constructor
 * set. The window helpers share one lookup by object name, and when it finds no stack they return
 * null or an empty list.
 */
#include "test_support.h"

#include "app/veltrana_app.h"
#include "net/https_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VeltranaPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StylePlugin)

namespace veltrana::test {

IsolatedPreferences::IsolatedPreferences() {
    // Paths apply only to QSettings objects created afterwards, so this object must exist before
    // the code under test opens its preferences.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

void IsolatedPreferences::set(const QString &key, const QString &value) {
    QSettings settings;
    if (value.isNull())
        settings.remove(key);
    else
        settings.setValue(key, value);
    // Writes the change out now, so that a test can read or replace the file straight away.
    settings.sync();
}

QString IsolatedPreferences::get(const QString &key) const {
    return QSettings().value(key).toString();
}

bool IsolatedPreferences::contains(const QString &key) const {
    return QSettings().contains(key);
}

QString IsolatedPreferences::file() const {
    return QSettings().fileName();
}

bool IsolatedPreferences::makeUnusable() const {
    // The file has to go first, since no folder can be made where a file of that name exists.
    QFile::remove(file());
    return QDir().mkpath(file());
}

void IsolatedPreferences::clear() const {
    QFile::remove(file());
    QDir(file()).removeRecursively();
}

void prepareEngine(QQmlEngine &engine) {
    VeltranaApp::prepareEngine(engine);
}

QObject *navigationStack(const QQuickWindow *window) {
    return window ? window->findChild<QObject *>(QStringLiteral("navigationStack")) : nullptr;
}

QStringList screenNames(const QQuickWindow *window) {
    QStringList names;
    QObject *stack = navigationStack(window);
    if (!stack)
        return names;
    const int depth = stack->property("depth").toInt();
    for (int i = 0; i < depth; ++i) {
        QQuickItem *screen = nullptr;
        QMetaObject::invokeMethod(stack, "get", Q_RETURN_ARG(QQuickItem *, screen), Q_ARG(int, i));
        // A failed call still adds an empty name, so list positions keep matching stack depths.
        names.append(screen ? screen->objectName() : QString());
    }
    return names;
}

QQuickItem *currentScreen(const QQuickWindow *window) {
    QObject *stack = navigationStack(window);
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

void clickCentre(QQuickWindow *window, const QQuickItem *item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

bool waitForExchanges() {
    return QTest::qWaitFor([] { return https::exchangesUnderWay() == 0; }, 15000);
}

} // namespace veltrana::test
