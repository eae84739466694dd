#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <expected>

// The per-user preference store (the registry on Windows, a file elsewhere) and the one failure type of
// everything the launcher keeps on this computer. Every feature names its own keys; nothing is cached:
// each call reads or writes the store afresh, on the calling thread.
namespace localstore {

// What went wrong with what the launcher keeps on this computer: `description` says it in English, for
// logs and tests; the user reads it in words of its own (utils/error_text.h).
struct Failure {
    enum class Kind {
        NoAppDataFolder, // no folder for application data is known
        FolderNotMade,   // the launcher's folder cannot be made
        StoreUnusable,   // the preference store cannot be read or written
        StoreDamaged,    // the preference store cannot be parsed
        TokenNotSealed,  // the token cannot be sealed for this user
        FileNotWritten,  // the session file cannot be written
        FileNotDeleted,  // the session file cannot be deleted
    };
    Kind kind;
    QString description;
};
template <typename T> using Result = std::expected<T, Failure>;

// The failure a store in `status` (anything but NoError) stands for.
Failure failure(QSettings::Status status);

// The stored texts of `keys`; a key with no entry is not in the answer.
Result<QHash<QString, QString>> loadPreferences(const QStringList &keys);
// Stores every text of `values` in one write.
Result<void> savePreferences(const QHash<QString, QString> &values);

} // namespace localstore
