#pragma once

// Whether the game can go into a folder before the folder is stored: the launcher can create and remove
// a file there, and the disk has room for what the game's download still needs there. The first-run
// screen and the settings dialog ask before they store a folder; the installer asks before it writes.

#include "game/game_manifest.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace game {

// The bytes free for this user on the disk that holds `folder`; -1 when that cannot be told (no such
// folder, a drive that does not answer).
qint64 freeSpace(const QString &folder);

// Whether this process can create files in `folder` and remove them: a uniquely named file is made there,
// written and removed. Folders on the way that are missing are made for the check and removed
// after it, so nothing of it stays. A path below a file, or one the system refuses, cannot be written.
// Blocks as long as the disk does (a network drive): call it off the window's thread.
bool canWriteIn(const QString &folder);

// The bytes of `release` that are not in `folder` yet: every file missing there or of another size.
qint64 bytesMissingIn(const QString &folder, const Manifest &release);

struct FolderCheck {
    bool writable = false;
    // What the download needs on that disk, room to spare included; -1 when it is not known (the
    // release has not been fetched yet) or nothing needs to be fetched.
    qint64 needed = -1;
    qint64 available = -1; // free on that disk; -1 when not known

    bool shortOfRoom() const { return writable && needed >= 0 && available >= 0 && available < needed; }
    // Why the folder is refused (it cannot be written), the note on too little room, or empty.
    QString text() const;
};

inline const QString kFolderNotWritable =
    QStringLiteral("В эту папку нельзя записывать файлы. Выберите другую.");

// What checkFolder needs, gathered on the window's thread: the release the installer knows (none yet:
// only the write check applies), the room to keep free beyond the files, and how free space is measured.
struct FolderCheckRequest {
    QString folder;
    std::optional<Manifest> release;
    qint64 margin = 0;
    std::function<qint64(const QString &)> measureFreeSpace = game::freeSpace;
};

// Checks on the calling thread; blocks as canWriteIn does.
FolderCheck checkFolder(const FolderCheckRequest &request);
// Checks `folder` against the release the game's installer knows, with its settings, on a thread of
// the pool: the window goes on drawing meanwhile.
QCoro::Task<FolderCheck> checkInstallFolder(QString folder);

} // namespace game
