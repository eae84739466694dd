#pragma once

// The game's files on this computer: their SHA-256, and the record the launcher keeps in the install
// folder of what it installed.

#include "game/game_manifest.h"
#include "utils/sha256.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace game {

using ::Sha256;

// The digest of the file at `path`, read in large pieces; nothing when it cannot be read or `cancel`
// (when given) turns true. `limit` >= 0 reads only that many bytes from the start. `bytesRead` (when
// given) grows by every piece as it is hashed.
std::optional<QByteArray> hashFile(const QString &path, const std::atomic<bool> *cancel = nullptr,
                                   qint64 limit = -1, std::atomic<qint64> *bytesRead = nullptr);

// Where the launcher keeps its own things inside the install folder.
inline const QString kStateFolder = QStringLiteral(".veltrana");
// The record of the installation, and the folder of downloads under way (each named by its digest).
QString stateFilePath(const QString &root);
QString partsFolder(const QString &root);
QString partPath(const QString &root, const QByteArray &sha256);
// `relative` (checked) inside `root`.
QString filePath(const QString &root, const QString &relative);

// What the launcher knows of one file it installed: the digest it had when its size and time of last
// change were these.
struct KnownFile {
    qint64 size = 0;
    qint64 modified = 0; // milliseconds since the epoch, UTC
    QByteArray sha256;
};

// The record in the install folder. `version` is the release installed in full (empty: none);
// `installing` the release an unfinished installation brings.
struct InstallState {
    QString version;
    QString installing;
    QHash<QString, KnownFile> files; // by path as the manifest writes it
};

// The record, empty when there is none or it cannot be read.
InstallState loadState(const QString &root);
// Writes the record over the old one in one step. The reason in Russian when it cannot.
Result<void> saveState(const QString &root, const InstallState &state);

// How a file of the manifest stands in the install folder.
struct FileCheck {
    qsizetype index = 0;           // in the manifest
    bool matches = false;          // present with the manifest's digest
    std::optional<KnownFile> seen; // what was found, when the file was there
};

// How far a check has come, read from another thread while it runs: the bytes of every file it hashes
// (known once it has looked at the folder) and those hashed so far.
struct CheckProgress {
    std::atomic<qint64> total = 0;
    std::atomic<qint64> done = 0;
};

// Compares the install folder with the manifest on up to `threads` threads. A file the record knows
// with the same size and time is taken at its recorded digest unless `hashAll`; every other file of the
// right size is hashed. Nothing when `cancel` turned true. `progress` (when given) follows the hashing.
std::optional<QList<FileCheck>> checkFiles(const QString &root, const Manifest &manifest,
                                           const InstallState &state, bool hashAll, int threads,
                                           const std::atomic<bool> *cancel = nullptr,
                                           CheckProgress *progress = nullptr);

// The size and time of last change of the file at `path`, nothing when it is no file.
std::optional<KnownFile> statFile(const QString &path);

} // namespace game
