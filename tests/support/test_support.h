#pragma once

#include <QString>
#include <QTemporaryDir>

class QQmlEngine;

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

private:
    QTemporaryDir m_dir;
};

// Makes the launcher's QML modules available to `engine`, as the executable does.
void prepareEngine(QQmlEngine &engine);

} // namespace veltrana::test
