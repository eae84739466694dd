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

namespace {

constexpr qint64 kReadSize = 1024 * 1024;

} // namespace

std::optional<QByteArray> hashFile(const QString &path, const std::atomic<bool> *cancel, qint64 limit,
                                   std::atomic<qint64> *bytesRead) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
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

QString partsFolder(const QString &root) {
    return QDir(root).filePath(kStateFolder + QStringLiteral("/downloads"));
}

QString partPath(const QString &root, const QByteArray &sha256) {
    return partsFolder(root) + u'/' + QString::fromLatin1(sha256.toHex()) + QStringLiteral(".part");
}

QString filePath(const QString &root, const QString &relative) {
    return QDir(root).filePath(relative);
}

std::optional<KnownFile> statFile(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return KnownFile{info.size(), info.lastModified().toMSecsSinceEpoch(), {}};
}

InstallState loadState(const QString &root) {
    QFile file(stateFilePath(root));
    InstallState state;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxManifestSize)
        return state;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    state.version = object.value(QLatin1String("version")).toString();
    state.installing = object.value(QLatin1String("installing")).toString();
    const QJsonArray files = object.value(QLatin1String("files")).toArray();
    for (const QJsonValue &value : files) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QLatin1String("path")).toString();
        const QByteArray digest =
            QByteArray::fromHex(entry.value(QLatin1String("sha256")).toString().toLatin1());
        if (!checkedPath(path) || digest.size() != 32)
            continue;
        state.files.insert(path,
                           KnownFile{qint64(entry.value(QLatin1String("size")).toDouble(-1)),
                                     qint64(entry.value(QLatin1String("modified")).toDouble(-1)), digest});
    }
    return state;
}

Result<void> saveState(const QString &root, const InstallState &state) {
    QJsonArray files;
    QStringList paths = state.files.keys();
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        const KnownFile &known = state.files[path];
        files.append(QJsonObject{{QStringLiteral("path"), path},
                                 {QStringLiteral("size"), double(known.size)},
                                 {QStringLiteral("modified"), double(known.modified)},
                                 {QStringLiteral("sha256"), QString::fromLatin1(known.sha256.toHex())}});
    }
    QJsonObject object{{QStringLiteral("version"), state.version}, {QStringLiteral("files"), files}};
    if (!state.installing.isEmpty())
        object.insert(QStringLiteral("installing"), state.installing);
    if (!QDir().mkpath(QDir(root).filePath(kStateFolder)))
        return std::unexpected(
            QStringLiteral("не удалось создать папку %1").arg(QDir(root).filePath(kStateFolder)));
    QSaveFile file(stateFilePath(root));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        return std::unexpected(QStringLiteral("не удалось записать %1").arg(file.fileName()));
    return {};
}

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
        if (!check.seen || check.seen->size != file.size)
            continue;
        const auto known = state.files.constFind(file.path);
        if (!hashAll && known != state.files.cend() && known->size == check.seen->size &&
            known->modified == check.seen->modified) {
            check.seen->sha256 = known->sha256;
            check.matches = known->sha256 == file.sha256;
            continue;
        }
        toHash.push_back(i);
    }
    // The largest first, so that the threads end together.
    std::ranges::stable_sort(toHash, std::greater<>(), [&](qsizetype i) { return manifest.files[i].size; });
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
        for (std::size_t n = next++; n < toHash.size(); n = next++) {
            FileCheck &check = checks[toHash[n]];
            const File &file = manifest.files[check.index];
            const auto digest =
                hashFile(filePath(root, file.path), cancel, -1, progress ? &progress->done : nullptr);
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
    const int count = std::clamp<int>(int(std::min<std::size_t>(toHash.size(), std::size_t(threads))), 0, 16);
    std::vector<std::jthread> workers;
    for (int i = 1; i < count; ++i)
        workers.emplace_back(work);
    work();
    workers.clear();
    if (failed || (cancel && cancel->load()))
        return std::nullopt;
    return checks;
}

} // namespace game
