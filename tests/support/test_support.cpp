#include "test_support.h"

#include "app/veltrana_app.h"

#include <QCoreApplication>
#include <QSettings>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VeltranaPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StylePlugin)

namespace veltrana::test {

IsolatedPreferences::IsolatedPreferences() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

void IsolatedPreferences::set(const QString &key, const QString &value) {
    QSettings settings;
    if (value.isNull())
        settings.remove(key);
    else
        settings.setValue(key, value);
    settings.sync();
}

QString IsolatedPreferences::get(const QString &key) const { return QSettings().value(key).toString(); }

bool IsolatedPreferences::contains(const QString &key) const { return QSettings().contains(key); }

QString IsolatedPreferences::file() const { return QSettings().fileName(); }

void prepareEngine(QQmlEngine &engine) { VeltranaApp::prepareEngine(engine); }

} // namespace veltrana::test
