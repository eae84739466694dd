#include "game/folder_check.h"

#include "game/game_files.h"
#include "game/game_installer.h"
#include "utils/byte_size.h"
#include "utils/write_probe.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

namespace game {

namespace {

QString absolute(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// `path`'s parent, or `path` itself at the top of the file system.
QString parentOf(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absolutePath());
}

} // namespace

qint64 freeSpace(const QString &folder) {
    if (folder.isEmpty())
        return -1;
    // A folder still to be made is on the disk of the nearest one above it that exists.
    QString at = absolute(folder);
    while (!QFileInfo::exists(at)) {
        const QString parent = parentOf(at);
        if (parent == at)
            return -1;
        at = parent;
    }
    const QStorageInfo disk(at);
    if (!disk.isValid())
        return -1;
    return disk.bytesAvailable();
}

bool canWriteIn(const QString &folder) {
    if (folder.isEmpty())
        return false;
    const QString target = absolute(folder);
    // The folders on the way that are missing, from the top down.
    QStringList missing;
    QString at = target;
    while (!QFileInfo::exists(at)) {
        missing.prepend(at);
        const QString parent = parentOf(at);
        if (parent == at)
            return false; // not even the drive is there
        at = parent;
    }
    if (!QFileInfo(at).isDir())
        return false; // below a file

    QStringList made;
    const auto removeMade = qScopeGuard([&made] {
        for (auto it = made.crbegin(); it != made.crend(); ++it)
            QDir().rmdir(*it);
    });
    for (const QString &path : std::as_const(missing)) {
        if (!QDir().mkdir(path))
            return false;
        made.append(path);
    }
    return writeprobe::canReplaceFilesIn(QDir::toNativeSeparators(target));
}

qint64 bytesMissingIn(const QString &folder, const Manifest &release) {
    qint64 missing = 0;
    for (const File &file : release.files) {
        const auto seen = statFile(filePath(folder, file.path));
        if (!seen || seen->size != file.size)
            missing += file.size;
    }
    return missing;
}

QString FolderCheck::text() const {
    if (!writable)
        return kFolderNotWritable;
    if (shortOfRoom())
        return QStringLiteral("На диске мало места: нужно %1, свободно %2.")
            .arg(bytesize::text(needed), bytesize::text(available));
    return {};
}

FolderCheck checkFolder(const FolderCheckRequest &request) {
    FolderCheck check;
    check.writable = canWriteIn(request.folder);
    if (!check.writable || !request.release)
        return check;
    const qint64 missing = bytesMissingIn(request.folder, *request.release);
    if (missing <= 0)
        return check; // the game is there already
    check.needed = missing + request.margin;
    check.available = request.measureFreeSpace ? request.measureFreeSpace(request.folder) : -1;
    return check;
}

QCoro::Task<FolderCheck> checkInstallFolder(QString folder) {
    const GameInstaller::Settings &settings = GameInstaller::settings();
    FolderCheckRequest request{std::move(folder), GameInstaller::instance().release(),
                               settings.freeSpaceMargin, settings.freeSpace};
    // Named before the wait: GCC 12 destroys a lambda's copies twice when they are made inside a
    // co_await expression.
    QFuture<FolderCheck> checking =
        QtConcurrent::run([request = std::move(request)] { return checkFolder(request); });
    const FolderCheck check = co_await checking;
    co_return check;
}

} // namespace game
