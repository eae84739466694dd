/*
 * Keeps track of an installed game on disk and guards the borders of its folder. Paths are
 * resolved to their real place before anything is opened for the installation, created or removed,
 * so that links do not lead the work elsewhere. A state folder inside the root holds the lock, the
 * last manifest with its signature, unfinished downloads and a JSON record of size, time and
 * digest per file. The check compares that record with the disk and the manifest, and hashes on
 * several threads only what the record cannot answer.
 */
#include "game/game_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <thread>
#include <vector>

namespace game {

namespace platform = veltrana::platform;
using platform::EntryKind;

namespace {

// One read of hashFile(), and so also the step in which it notices a cancel and reports progress.
constexpr qint64 kReadSize = 1024 * 1024;

// Whether two paths that differ only in case name the same place, as isInside() has to judge it.
Qt::CaseSensitivity pathCase() {
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

QString lockPath(const QString &root) {
    return QDir(root).filePath(kStateFolder + QStringLiteral("/install.lock"));
}

// `path`, a folder whose real place was checked, and all it holds; a link goes itself.
bool removeTree(const QString &root, const QString &path) {
    switch (platform::entryKind(path)) {
    case EntryKind::Missing:
        return true;
    // The real place is checked anew at each level, so a folder that leads out of the root stops
    // the descent there.
    case EntryKind::Folder: {
        const auto real = platform::realPath(path);
        if (!real || !isInside(root, *real))
            return false;
        bool removed = true;
        const QStringList names =
            QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // The recursive call stands left of &&, so the remaining entries are still removed after
        // one has failed.
        for (const QString &name : names)
            removed = removeTree(root, path + u'/' + name) && removed;
        // Tried only when everything inside is gone; otherwise the folder stays and the failure is
        // passed up.
        return removed && platform::removeEntry(path);
    }
    case EntryKind::File:
    case EntryKind::Link:
    case EntryKind::Other:
        break;
    }
    return platform::removeEntry(path);
}

} // namespace

// Resolves the root itself but expects `realPath` to be resolved by the caller. The root counts as
// inside itself; a root that cannot be resolved contains nothing.
bool isInside(const QString &root, const QString &realPath) {
    const auto realRoot = platform::realPath(root);
    if (!realRoot)
        return false;
    const QString folder = QDir::cleanPath(*realRoot);
    const QString path = QDir::cleanPath(realPath);
    if (path.compare(folder, pathCase()) == 0)
        return true;
    // The slash at the end matters: with root /games/a, the path /games/ab/x shares the first
    // letters but does not start with "/games/a/". A root such as "/" already ends in one.
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/', pathCase());
}

// Creates the root if needed, then the state folder and, on request, the downloads folder in it.
// Calling it again on sound folders changes nothing.
Result<void> makeStateFolder(const QString &root, bool downloads) {
    if (!QDir().mkpath(root))
        return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(root));
    // The parent comes first, as mkdir() below makes a single level.
    QStringList folders{QDir(root).filePath(kStateFolder)};
    if (downloads)
        folders.append(downloadsFolder(root));
    for (const QString &folder : std::as_const(folders)) {
        switch (platform::entryKind(folder)) {
        case EntryKind::Folder:
            break;
        case EntryKind::Link:
            // The launcher's own folder is never anything but a folder of its own: a link there goes,
            // and what it pointed to stays as it was.
            qWarning("replacing the link %s by a folder", qPrintable(folder));
            if (!platform::removeEntry(folder))
                return std::unexpected(QStringLiteral("не удалось убрать ссылку %1").arg(folder));
            [[fallthrough]];
        case EntryKind::Missing:
            // If mkdir() fails because someone else has just made the folder, that is as good as
            // success.
            if (!QDir().mkdir(folder) && platform::entryKind(folder) != EntryKind::Folder)
                return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(folder));
            break;
        case EntryKind::File:
        case EntryKind::Other:
            return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(folder));
        }
        // Checked even for a folder that was already there: its own name is no link, but its real
        // place must still be under the root.
        const auto real = platform::realPath(folder);
        if (!real || !isInside(root, *real))
            return std::unexpected(QStringLiteral("папка %1 ведёт за пределы папки игры").arg(folder));
    }
    return {};
}

// Opens first and checks afterwards, on the open handle: a check of the path beforehand could be
// outdated by the time of opening. On failure `file` is left closed.
Result<void> openInside(QFile &file, const QString &root, const QString &path, platform::FileOpen mode) {
    const auto fd = platform::openRegularFile(path, mode);
    if (!fd)
        return std::unexpected(QStringLiteral("не удалось открыть файл %1: %2").arg(path, fd.error()));
    const QIODevice::OpenMode how = mode == platform::FileOpen::Read     ? QIODevice::ReadOnly
                                    : mode == platform::FileOpen::Update ? QIODevice::ReadWrite
                                                                         : QIODevice::WriteOnly;
    // Unbuffered, so that a write error shows in the write call itself and not in a later flush.
    // Once open() succeeds, the descriptor belongs to `file`; until then it has to be closed here.
    if (!file.open(*fd, how | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        platform::closeFile(*fd);
        return std::unexpected(QStringLiteral("не удалось открыть файл %1").arg(path));
    }
    // An empty root means that the file may lie anywhere, as hashFile() uses it.
    if (root.isEmpty())
        return {};
    // Opened without following its own name; a folder on the way swapped for a link shows here.
    const auto real = platform::openedFilePath(file.handle());
    if (real && !isInside(root, *real)) {
        file.close();
        return std::unexpected(QStringLiteral("файл %1 ведёт за пределы папки игры").arg(path));
    }
    return {};
}

// Walks the path name by name, so that a link is noticed at the level where it stands. For
// "data/maps" it looks at root/data, then root/data/maps, and makes missing ones if `create` is
// set. An empty `relative` yields the root. The path returned is the joined one, not the resolved
// one.
Result<QString> gameFolder(const QString &root, const QString &relative, bool create) {
    QString at = root;
    for (const QString &name : relative.split(u'/', Qt::SkipEmptyParts)) {
        at = QDir(at).filePath(name);
        switch (platform::entryKind(at)) {
        case EntryKind::Folder:
            // Continues the loop over the names, not the switch.
            continue;
        case EntryKind::Missing:
            // Files are placed a few at once: another may have made the folder just now.
            if (create && (QDir().mkdir(at) || platform::entryKind(at) == EntryKind::Folder))
                continue;
            return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(at));
        case EntryKind::Link:
            return std::unexpected(QStringLiteral("папка %1 ведёт за пределы папки игры").arg(at));
        case EntryKind::File:
        case EntryKind::Other:
            return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(at));
        }
    }
    // The names were looked at one by one; this checks where the path as a whole really ends.
    const auto real = platform::realPath(at);
    if (!real || !isInside(root, *real))
        return std::unexpected(QStringLiteral("папка %1 ведёт за пределы папки игры").arg(at));
    return at;
}

// Returns true when nothing is left at `path`, including when nothing was there to begin with.
bool removeInside(const QString &root, const QString &path) {
    if (platform::entryKind(path) == EntryKind::Missing)
        return true;
    // Only the parent is resolved: the entry itself may be a link, which is to be removed as such
    // and not judged by its target. For /g/a/x the real place of /g/a decides.
    const auto parent = platform::realPath(QFileInfo(path).absolutePath());
    if (!parent || !isInside(root, *parent)) {
        qWarning("not removing %s: it lies outside %s", qPrintable(path), qPrintable(root));
        return false;
    }
    return removeTree(root, path);
}

QString keptManifestPath(const QString &root) {
    return QDir(root).filePath(kStateFolder + QStringLiteral("/release.json"));
}

namespace {

// The size is compared before reading, so an oversized file is not loaded into memory. A missing
// file, one outside the root and one too large all give nullopt.
std::optional<QByteArray> readOwnFile(const QString &root, const QString &path, qint64 most) {
    QFile file;
    if (!openInside(file, root, path, platform::FileOpen::Read) || file.size() > most)
        return std::nullopt;
    return file.readAll();
}

Result<void> writeOwnFile(const QString &root, const QString &path, const QByteArray &bytes) {
    if (const auto made = makeStateFolder(root); !made)
        return std::unexpected(made.error());
    // QSaveFile writes to what a link names: the launcher's files are files of their own.
    if (platform::entryKind(path) == EntryKind::Link)
        platform::removeEntry(path);
    // Writes to a temporary file that replaces the old one on commit(); if any step fails, the
    // former content stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return std::unexpected(QStringLiteral("не удалось записать %1").arg(path));
    return {};
}

} // namespace

// Does nothing when both files already hold these bytes; a file that cannot be read never compares
// equal and so is written again.
Result<void> keepManifest(const QString &root, const QByteArray &bytes, const QByteArray &signature) {
    const QString path = keptManifestPath(root);
    const QString signaturePath = path + QStringLiteral(".sig");
    if (readOwnFile(root, path, kMaxManifestSize) == bytes &&
        readOwnFile(root, signaturePath, 4096) == signature)
        return {};
    // The signature first: a manifest never stands beside the signature of another that holds up.
    if (auto written = writeOwnFile(root, signaturePath, signature); !written)
        return written;
    // If this second write fails, the old manifest stands beside the new signature, and
    // keptManifest() with a key turns the pair down.
    return writeOwnFile(root, path, bytes);
}

// Gives the stored manifest, or nullopt when it is missing, does not match its signature or cannot
// be parsed. With an empty key the signature is not looked at.
std::optional<Manifest> keptManifest(const QString &root, const QByteArray &publicKey) {
    const QString path = keptManifestPath(root);
    const auto bytes = readOwnFile(root, path, kMaxManifestSize);
    if (!bytes)
        return std::nullopt;
    if (!publicKey.isEmpty()) {
        const auto signature = readOwnFile(root, path + QStringLiteral(".sig"), 4096);
        if (!signature || !verifySignature(*bytes, *signature, publicKey)) {
            qWarning("the kept manifest %s does not hold up", qPrintable(path));
            return std::nullopt;
        }
    }
    // Parsed after the signature check, so that with a key given, bytes that fail it do not reach
    // the parser.
    auto manifest = parseManifest(*bytes);
    if (!manifest)
        return std::nullopt;
    return std::move(*manifest);
}

// The lock lasts as long as the returned object, whose destructor releases it; the caller has to
// keep it for the whole installation. The state folder is made first because the lock file lies in
// it.
Result<std::unique_ptr<QLockFile>> lockFolder(const QString &root) {
    if (const auto made = makeStateFolder(root); !made)
        return std::unexpected(made.error());
    const QString path = lockPath(root);
    if (platform::entryKind(path) == EntryKind::Link)
        platform::removeEntry(path);
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0); // held as long as the installation runs; a lock of a process gone is stale
    // Does not wait: a folder in use is reported at once.
    if (lock->tryLock(0))
        return lock;
    // Tells a lock held by someone else from a lock file that could not be created.
    if (lock->error() == QLockFile::LockFailedError)
        return std::unexpected(kFolderBusy);
    return std::unexpected(QStringLiteral("не удалось создать файл %1").arg(path));
}

// Hashes up to `limit` bytes, or the whole file when it is negative. A limit of 1.5 MiB is read as
// 1 MiB and then 0.5 MiB. A file shorter than the limit is no error: the digest covers what is
// there. Nullopt stands for a cancel as well as for a file that cannot be read.
std::optional<QByteArray> hashFile(const QString &path, const std::atomic<bool> *cancel, qint64 limit,
                                   std::atomic<qint64> *bytesRead) {
    QFile file;
    if (!openInside(file, {}, path, platform::FileOpen::Read))
        return std::nullopt;
    const auto buffer = std::make_unique<char[]>(kReadSize);
    Sha256 hash;
    qint64 left = limit < 0 ? std::numeric_limits<qint64>::max() : limit;
    while (left > 0) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        const qint64 read = file.read(buffer.get(), std::min(left, kReadSize));
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        hash.add(buffer.get(), read);
        if (bytesRead)
            bytesRead->fetch_add(read, std::memory_order_relaxed);
        left -= read;
    }
    return hash.result();
}

QString stateFilePath(const QString &root) {
    return QDir(root).filePath(kStateFolder + QStringLiteral("/installed.json"));
}

QString downloadsFolder(const QString &root) {
    return QDir(root).filePath(kStateFolder + QStringLiteral("/downloads"));
}

// Named by content, not by game path: 32 bytes of digest give 64 hex digits. An interrupted
// download is found again by its digest alone, and files of equal content share one path.
QString downloadPath(const QString &root, const QByteArray &sha256) {
    return downloadsFolder(root) + u'/' + QString::fromLatin1(sha256.toHex()) + QStringLiteral(".part");
}

QString filePath(const QString &root, const QString &relative) {
    return QDir(root).filePath(relative);
}

std::optional<KnownFile> statFile(const QString &path) {
    // Asked first, because QFileInfo follows links and would describe the target.
    if (platform::entryKind(path) != EntryKind::File)
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // The digest stays empty: nothing has been read yet.
    return KnownFile{info.size(), info.lastModified().toMSecsSinceEpoch(), {}};
}

// Has no failure of its own: a missing, oversized or broken record gives an empty state, and the
// files are then hashed instead of looked up.
InstallState loadState(const QString &root) {
    QFile file;
    InstallState state;
    if (!openInside(file, root, stateFilePath(root), platform::FileOpen::Read) ||
        file.size() > kMaxManifestSize)
        return state;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    state.version = object.value(QLatin1String("version")).toString();
    state.installing = object.value(QLatin1String("installing")).toString();
    // The size means something only together with an unfinished installation, and a negative one
    // is raised to 0.
    if (!state.installing.isEmpty())
        state.installingSize =
            std::max<qint64>(0, qint64(object.value(QLatin1String("installing_size")).toDouble()));
    const QJsonArray files = object.value(QLatin1String("files")).toArray();
    for (const QJsonValue &value : files) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QLatin1String("path")).toString();
        const QByteArray digest =
            QByteArray::fromHex(entry.value(QLatin1String("sha256")).toString().toLatin1());
        // fromHex() skips characters that are not hex digits, so a damaged digest shows by its
        // length. Such an entry is dropped alone; the others remain.
        if (!checkedPath(path) || digest.size() != 32)
            continue;
        // A missing size becomes -1, which no real file has, so the entry cannot match and the
        // file is hashed.
        state.files.insert(path,
                           KnownFile{qint64(entry.value(QLatin1String("size")).toDouble(-1)),
                                     qint64(entry.value(QLatin1String("modified")).toDouble(-1)), digest});
    }
    return state;
}

Result<void> saveState(const QString &root, const InstallState &state) {
    QJsonArray files;
    QStringList paths = state.files.keys();
    // Sorted so that the same state gives the same bytes.
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        const KnownFile &known = state.files[path];
        files.append(QJsonObject{{QStringLiteral("path"), path},
                                 {QStringLiteral("size"), double(known.size)},
                                 {QStringLiteral("modified"), double(known.modified)},
                                 {QStringLiteral("sha256"), QString::fromLatin1(known.sha256.toHex())}});
    }
    QJsonObject object{{QStringLiteral("version"), state.version}, {QStringLiteral("files"), files}};
    // Left out when no installation is under way, which loadState() reads back as an empty string.
    if (!state.installing.isEmpty()) {
        object.insert(QStringLiteral("installing"), state.installing);
        object.insert(QStringLiteral("installing_size"), double(state.installingSize));
    }
    return writeOwnFile(root, stateFilePath(root), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// First settles what size, time and the record can tell, then hashes the rest. The result has one
// entry per manifest file, in the same order; nullopt means cancelled. `hashAll` makes the digests
// in the record count for nothing.
std::optional<QList<FileCheck>> checkFiles(const QString &root, const Manifest &manifest,
                                           const InstallState &state, bool hashAll, int threads,
                                           const std::atomic<bool> *cancel, CheckProgress *progress) {
    QList<FileCheck> checks(manifest.files.size());
    std::vector<qsizetype> toHash;
    for (qsizetype i = 0; i < manifest.files.size(); ++i) {
        const File &file = manifest.files[i];
        FileCheck &check = checks[i];
        check.index = i;
        check.seen = statFile(filePath(root, file.path));
        // A missing file or a wrong size settles the matter without reading.
        if (!check.seen || check.seen->size != file.size)
            continue;
        const auto known = state.files.constFind(file.path);
        // Size and time must both equal the record for its digest to be taken over. A file touched
        // one millisecond later is hashed, even if its content is the same.
        if (!hashAll && known != state.files.cend() && known->size == check.seen->size &&
            known->modified == check.seen->modified) {
            check.seen->sha256 = known->sha256;
            // May well be false: an unchanged file from another release is recognised as different
            // without being read.
            check.matches = known->sha256 == file.sha256;
            continue;
        }
        toHash.push_back(i);
    }
    // The largest first, so that the threads end together.
    std::ranges::stable_sort(toHash, std::greater<>(), [&](qsizetype i) { return manifest.files[i].size; });
    // Set before the threads start. Only files with the expected size are in the list, so the
    // manifest's sizes add up to what will be read.
    if (progress) {
        qint64 total = 0;
        for (const qsizetype i : toHash)
            total += manifest.files[i].size;
        progress->done = 0;
        progress->total = total;
    }

    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    const auto work = [&] {
        // The atomic counter hands out each index once, so two threads never work on the same
        // entry and the entries need no lock.
        for (std::size_t n = next++; n < toHash.size(); n = next++) {
            FileCheck &check = checks[toHash[n]];
            const File &file = manifest.files[check.index];
            const auto digest =
                hashFile(filePath(root, file.path), cancel, -1, progress ? &progress->done : nullptr);
            // hashFile() returns nullopt for a cancel and for an unreadable file alike, so the
            // flag is asked first to tell them apart.
            if (cancel && cancel->load()) {
                failed = true;
                return;
            }
            if (!digest)
                continue; // unreadable: fetched again
            check.seen->sha256 = *digest;
            check.matches = *digest == file.sha256;
        }
    };
    // No more threads than files and at most 16: 3 files with 8 threads allowed give 3.
    const int count = std::clamp<int>(int(std::min<std::size_t>(toHash.size(), std::size_t(threads))), 0, 16);
    std::vector<std::jthread> workers;
    // Starts at 1 because the calling thread takes a share itself: a count of 4 starts 3 more.
    for (int i = 1; i < count; ++i)
        workers.emplace_back(work);
    work();
    // Destroying a jthread joins it, so the entries are complete before they are returned.
    workers.clear();
    // A cancel that comes after the last file was hashed still discards the result.
    if (failed || (cancel && cancel->load()))
        return std::nullopt;
    return checks;
}

} // namespace game
