#pragma once

// The game's files on this computer: their SHA-256, and the record the launcher keeps in the install
// folder of what it installed.

#include "game/game_manifest.h"
#include "platform/platform.h"
#include "utils/sha256.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QLockFile>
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

// The record of the installation, and the folder of downloads under way (each named by its digest), in
// the launcher's own folder kStateFolder.
QString stateFilePath(const QString &root);
QString downloadsFolder(const QString &root);
QString downloadPath(const QString &root, const QByteArray &sha256);
// `relative` (checked) inside `root`.
QString filePath(const QString &root, const QString &relative);

// Nothing inside the install folder is followed out of it: the launcher's folders and files that are
// links are replaced, a folder of the game that is one takes no file and loses none, files are opened
// without following a link and checked where they really are once open.

// Makes `root`, its kStateFolder and (with `downloads`) the parts folder real folders: a link at either
// is removed (never what it points to) and a folder made in its place. The reason in Russian when not.
Result<void> makeStateFolder(const QString &root, bool downloads = false);
// Whether `realPath` (every link resolved, as openedFilePath gives it) lies inside `root`.
bool isInside(const QString &root, const QString &realPath);
// Opens the regular file at `path` into `file` without following a link at its last name, and, when
// `root` is not empty, only when it really lies inside `root`. The reason in Russian when not.
Result<void> openInside(QFile &file, const QString &root, const QString &path,
                        veltrana::platform::FileOpen mode);
// Makes (with `create`) or finds the folder `relative` ("/" between names, empty: root itself) of the
// game inside `root`: every name on the way a real folder, none a link. The reason in Russian when not.
Result<QString> gameFolder(const QString &root, const QString &relative, bool create);
// Removes `path` inside `root` and, for a folder, everything in it, following no link: a link goes
// itself, what it points to stays. Nothing is removed when `path` does not really lie inside `root`.
// False when something could not be removed.
bool removeInside(const QString &root, const QString &path);

// The signed manifest of the release last installed in full, kept as it came with its signature beside
// the record: only a file it lists, still as it lists it, is ever removed when a release drops it.
QString keptManifestPath(const QString &root);
// Keeps `bytes` and `signature` unless they are kept already. The reason in Russian when it cannot.
Result<void> keepManifest(const QString &root, const QByteArray &bytes, const QByteArray &signature);
// The kept manifest once its signature holds under `publicKey` (none asked for when it is empty);
// nothing when there is none or it does not hold up.
std::optional<Manifest> keptManifest(const QString &root, const QByteArray &publicKey);

// One installation at a time in an install folder: a lock held in its kStateFolder while files are
// fetched, placed or removed. Nothing when another launcher holds it; the reason in Russian.
Result<std::unique_ptr<QLockFile>> lockFolder(const QString &root);
inline const QString kFolderBusy = QStringLiteral("Игру уже устанавливает другой лаунчер");

// What the launcher knows of one file it installed: the digest it had when its size and time of last
// change were these.
struct KnownFile {
    qint64 size = 0;
    qint64 modified = 0; // milliseconds since the epoch, UTC
    QByteArray sha256;
};

// The record in the install folder. `version` is the release installed in full (empty: none);
// `installing` the release an unfinished installation brings, and `installingSize` the bytes of its
// whole download, counted when it began (what a pause, a continue and the next start count the bytes
// done against).
struct InstallState {
    QString version;
    QString installing;
    qint64 installingSize = 0;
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

// The size and time of last change of the regular file at `path`, nothing when it is no file or a link.
std::optional<KnownFile> statFile(const QString &path);

} // namespace game
