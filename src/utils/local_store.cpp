/*
 * Reads and writes text preferences through a default-constructed QSettings, which relies on the
 * application's organisation and application names being set beforehand.
 */
#include "utils/local_store.h"

#include <QVariant>

namespace localstore {

Failure failure(QSettings::Status status) {
    // Every other status, NoError included, ends as StoreUnusable, so callers test for NoError
    // first.
    if (status == QSettings::FormatError)
        return {Failure::Kind::StoreDamaged, QStringLiteral("the preference store is damaged")};
    return {Failure::Kind::StoreUnusable, QStringLiteral("the preference store cannot be accessed")};
}

Result<QHash<QString, QString>> loadPreferences(const QStringList &keys) {
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        return std::unexpected(failure(settings.status()));
    QHash<QString, QString> values;
    for (const QString &key : keys) {
        const QVariant value = settings.value(key);
        // An invalid variant marks a missing key; an entry with an empty text is kept.
        if (value.isValid())
            values.insert(key, value.toString());
    }
    return values;
}

Result<void> savePreferences(const QHash<QString, QString> &values) {
    QSettings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // Writes pending changes now, so that status() below can report a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return std::unexpected(failure(settings.status()));
    return {};
}

} // namespace localstore
