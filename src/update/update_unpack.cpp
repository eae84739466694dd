// Unpacking of the update archive on a worker thread, streamed entry by entry from the file to disk so
// that memory stays bounded whatever the archive's size, and the version file it may carry.
#include "update/update_service.h"

#include "update/update_files.h"
#include "utils/duration_text.h"
#include "utils/system_path.h"
#include "utils/wait_or_deadline.h"
#include "utils/windows_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>

#include <mutex>
#include <thread>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace {

using syspath::fsPath;

namespace fs = std::filesystem;

constexpr qint64 kReadSize = 1024 * 1024;
// Threads that write files at once, at most: beyond this the disk, not the inflating, sets the pace.
constexpr int kMostWorkers = 4;
// No link target is longer; a longer one is not a link this unpacking makes.
constexpr qsizetype kMaxLinkTarget = 4096;
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

// Resolves `relative` (with "/" or "\") against the folder `base` (segments already checked) by the
// text alone. Nothing when it would leave the root, names a root, drive or stream of its own, or holds
// a segment that Windows would read as something else (a device, or a name it shortens by trailing
// dots and spaces, such as ".. ").
std::optional<QStringList> resolveInside(QStringList base, QString relative) {
    relative.replace(u'\\', u'/');
    if (relative.isEmpty() || relative.startsWith(u'/') || relative.contains(u':') ||
        relative.contains(QChar(0)))
        return std::nullopt;
    for (const QString &segment : relative.split(u'/')) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (base.isEmpty())
                return std::nullopt;
            base.removeLast();
            continue;
        }
        if (segment.endsWith(u'.') || segment.endsWith(u' ') || winpath::isDeviceName(segment))
            return std::nullopt;
        base.append(segment);
    }
    return base;
}

QString zipError(zip_error_t *error) {
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

struct ArchiveClose {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveClose>;

UpdateService::Result<Archive> openArchive(const QString &archivePath) {
    int openError = 0;
    Archive archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const QString text = zipError(&error);
        zip_error_fini(&error);
        return std::unexpected(QStringLiteral("архив %1 не читается: %2").arg(archivePath, text));
    }
    return archive;
}

// The unpacked size that entry `index` declares.
UpdateService::Result<qint64> declaredSize(zip_t *archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) < 0 || !(stat.valid & ZIP_STAT_SIZE))
        return std::unexpected(QStringLiteral("запись %1 архива не читается: %2")
                                   .arg(index)
                                   .arg(zipError(zip_get_error(archive))));
    return qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(std::numeric_limits<qint64>::max())));
}

// The sum of the sizes every entry declares, held at the largest qint64 rather than wrapping.
UpdateService::Result<qint64> declaredTotal(zip_t *archive) {
    constexpr qint64 kMost = std::numeric_limits<qint64>::max();
    qint64 total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto size = declaredSize(archive, zip_uint64_t(index));
        if (!size)
            return size;
        total = *size > kMost - total ? kMost : total + *size;
    }
    return total;
}

// `path` is `folder` itself or lies below it (both canonical).
bool isWithin(const fs::path &folder, const fs::path &path) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

struct EntryFile {
    zip_file_t *handle = nullptr;
    ~EntryFile() {
        if (handle)
            zip_fclose(handle);
    }
};

// What one unpacking has put on disk, so that a failure can take all of it back. The names, folders and
// links are settled entry by entry in the archive's order, each file made empty on the way; the files'
// contents are then inflated and written by a few workers at once, each with its own handle on the
// archive and its own buffer.
class Unpacker {
public:
    Unpacker(QString archivePath, QString workFolder, qint64 maxBytes, const std::atomic<bool> *cancel)
        : m_archivePath(std::move(archivePath)), m_root(std::move(workFolder)), m_maxBytes(maxBytes),
          m_cancel(cancel) {}

    UpdateService::Result<void> run() {
        auto done = unpack();
        if (!done)
            rollBack();
        return done;
    }

private:
    bool cancelled() const {
        return (m_cancel && m_cancel->load(std::memory_order_relaxed)) ||
               m_failed.load(std::memory_order_relaxed);
    }
    static std::unexpected<QString> stopped() {
        return std::unexpected(QStringLiteral("распаковка прервана"));
    }

    UpdateService::Result<void> unpack() {
        auto archive = openArchive(m_archivePath);
        if (!archive)
            return std::unexpected(archive.error());
        if (m_maxBytes >= 0) {
            // Refused before anything is written; what the entries really give is counted as it comes.
            const auto total = declaredTotal(archive->get());
            if (!total)
                return std::unexpected(total.error());
            if (*total > m_maxBytes)
                return std::unexpected(QStringLiteral("архив распаковывается в %1 байт, больше допустимых %2")
                                           .arg(*total)
                                           .arg(m_maxBytes));
        }

        if (!QDir().mkpath(m_root))
            return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(m_root));
        std::error_code fsError;
        m_canonicalRoot = fs::canonical(fsPath(m_root), fsError);
        if (fsError)
            return std::unexpected(QStringLiteral("папка %1 недоступна").arg(m_root));

        const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
        for (zip_int64_t index = 0; index < count; ++index) {
            if (cancelled())
                return stopped();
            auto entry = unpackEntry(archive->get(), zip_uint64_t(index));
            if (!entry)
                return entry;
        }
        if (cancelled())
            return stopped();
        auto written = writeFiles(archive->get());
        if (!written)
            return written;
        if (cancelled())
            return stopped();
        checkLinks();
        return {};
    }

    // A file's content, written once its name and folder are settled.
    struct FileJob {
        zip_uint64_t index;
        QString name;
        QString path;
        qint64 declared;
        zip_uint32_t mode;
        bool replaced = false; // a later entry of the same name takes its place: only read and checked
    };

    UpdateService::Result<void> unpackEntry(zip_t *archive, zip_uint64_t index) {
        const char *rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!rawName)
            return std::unexpected(QStringLiteral("запись %1 архива без имени: %2")
                                       .arg(index)
                                       .arg(zipError(zip_get_error(archive))));
        const QString name = QString::fromUtf8(rawName);
        const QString normalised = QString(name).replace(u'\\', u'/');
        if (normalised.endsWith(u'/'))
            return {}; // a folder: made with the files in it
        const std::optional<QStringList> segments = resolveInside({}, normalised);
        if (!segments || segments->isEmpty())
            return {}; // would land outside the work folder

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
        const zip_uint32_t mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        const bool isLink = (mode & kUnixTypeMask) == kUnixSymlink;
        const auto declared = declaredSize(archive, index);
        if (!declared)
            return std::unexpected(declared.error());

        const auto folder = makeFolders(segments->sliced(0, segments->size() - 1));
        if (!folder)
            return std::unexpected(folder.error());
        if (!*folder)
            return {}; // the way there passes through a link: never written through
        const QString path = m_root + u'/' + segments->join(u'/');
        const fs::path target = fsPath(path);
        std::error_code fsError;
        if (fs::is_symlink(fs::symlink_status(target, fsError))) {
            // An entry of the same name replaces a link; it is never written through one.
            if (!fs::remove(target, fsError))
                return std::unexpected(QStringLiteral("не удалось заменить %1").arg(path));
            m_links.erase(std::remove(m_links.begin(), m_links.end(), path), m_links.end());
            m_files.erase(std::remove(m_files.begin(), m_files.end(), path), m_files.end());
        }

        if (!isLink)
            return addFile({index, name, path, *declared, mode});
        EntryFile file;
        file.handle = zip_fopen_index(archive, index, 0);
        if (!file.handle)
            return std::unexpected(
                QStringLiteral("запись %1 не читается: %2").arg(name, zipError(zip_get_error(archive))));
        EntryReader reader{file.handle, name, *declared, m_buffer.get()};
        return unpackLink(reader, *segments, path);
    }

    // Makes the file, empty, where its content will go.
    UpdateService::Result<void> addFile(FileJob job) {
        QFile out(job.path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::unexpected(
                QStringLiteral("не удалось создать %1: %2").arg(job.path, out.errorString()));
        if (const auto earlier = m_jobOfPath.find(job.path); earlier != m_jobOfPath.end()) {
            m_jobs[*earlier].replaced = true;
        } else {
            m_files.push_back(job.path);
        }
        m_jobOfPath.insert(job.path, qsizetype(m_jobs.size()));
        m_jobs.push_back(std::move(job));
        return {};
    }

    // Inflates and writes every file's content, the largest first, on a few threads at once. The first
    // failure stops the others at their next piece.
    UpdateService::Result<void> writeFiles(zip_t *archive) {
        std::vector<std::size_t> order(m_jobs.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::ranges::stable_sort(order, std::greater<>(), [&](std::size_t i) { return m_jobs[i].declared; });
        std::atomic<std::size_t> next = 0;
        const auto work = [&](zip_t *handle, char *buffer) {
            for (std::size_t at = next++; at < order.size() && !cancelled(); at = next++) {
                auto written = writeFile(m_jobs[order[at]], handle, buffer);
                if (!written) {
                    fail(written.error());
                    return;
                }
            }
        };

        const std::size_t helpers = std::min<std::size_t>(
            std::clamp(QThread::idealThreadCount(), 1, kMostWorkers) - 1, order.size() / 2);
        std::vector<std::thread> threads;
        std::vector<Archive> handles;
        std::vector<std::unique_ptr<char[]>> buffers;
        for (std::size_t i = 0; i < helpers; ++i) {
            auto handle = openArchive(m_archivePath);
            if (!handle)
                break; // the others do its share
            handles.push_back(std::move(*handle));
            buffers.push_back(std::make_unique<char[]>(kReadSize));
            try {
                threads.emplace_back(work, handles.back().get(), buffers.back().get());
            } catch (const std::system_error &) {
                break;
            }
        }
        work(archive, m_buffer.get());
        for (std::thread &thread : threads)
            thread.join();
        std::lock_guard lock(m_failureLock);
        if (m_failure)
            return std::unexpected(*m_failure);
        return {};
    }

    // Keeps the first failure; the workers still running stop.
    void fail(const QString &reason) {
        std::lock_guard lock(m_failureLock);
        if (!m_failure)
            m_failure = reason;
        m_failed.store(true, std::memory_order_relaxed);
    }

    UpdateService::Result<void> writeFile(const FileJob &job, zip_t *archive, char *buffer) {
        EntryFile file;
        file.handle = zip_fopen_index(archive, job.index, 0);
        if (!file.handle)
            return std::unexpected(
                QStringLiteral("запись %1 не читается: %2").arg(job.name, zipError(zip_get_error(archive))));
        EntryReader reader{file.handle, job.name, job.declared, buffer};
        if (job.replaced)
            return readPieces(reader, [](const char *, qint64) { return true; });
        return unpackFile(reader, job.path, job.mode);
    }

    // One entry read piece by piece into the buffer, counted against the size it declares and against
    // the limit of the whole unpacking.
    struct EntryReader {
        zip_file_t *handle;
        QString name;
        qint64 declared;
        char *buffer; // kReadSize bytes
        qint64 done = 0;
    };

    // The next piece of the entry in its buffer: its length, 0 at the end.
    UpdateService::Result<qint64> readPiece(EntryReader &entry) {
        if (cancelled())
            return stopped();
        const zip_int64_t read = zip_fread(entry.handle, entry.buffer, kReadSize);
        if (read < 0) // also where a CRC-32 that does not match shows, after the last bytes
            return std::unexpected(QStringLiteral("запись %1 повреждена: %2")
                                       .arg(entry.name, zipError(zip_file_get_error(entry.handle))));
        entry.done += read;
        // An entry past its declared size fails on its own, before its bytes count towards the whole:
        // otherwise another worker could see the whole over its limit first and blame the wrong file.
        if (entry.done > entry.declared)
            return std::unexpected(
                QStringLiteral("запись %1 больше заявленных %2 байт").arg(entry.name).arg(entry.declared));
        const qint64 written = m_written.fetch_add(read, std::memory_order_relaxed) + read;
        if (m_maxBytes >= 0 && written > m_maxBytes)
            return std::unexpected(QStringLiteral("распаковано больше допустимых %1 байт").arg(m_maxBytes));
        return qint64(read);
    }

    // Hands the entry's data to `take` piece by piece until the entry ends or `take` returns false.
    template <typename Take> UpdateService::Result<void> readPieces(EntryReader &entry, Take take) {
        for (;;) {
            const auto read = readPiece(entry);
            if (!read)
                return std::unexpected(read.error());
            if (*read == 0 || !take(entry.buffer, *read))
                return {};
        }
    }

    // Makes the folders of `segments` below the root. False when one of them is a link.
    UpdateService::Result<bool> makeFolders(const QStringList &segments) {
        QString path = m_root;
        for (const QString &segment : segments) {
            path += u'/' + segment;
            std::error_code fsError;
            const auto status = fs::symlink_status(fsPath(path), fsError);
            if (fs::is_symlink(status))
                return false;
            if (fs::is_directory(status))
                continue;
            if (fs::exists(status) || !QDir().mkdir(path))
                return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(path));
            m_folders.push_back(path);
        }
        return true;
    }

    UpdateService::Result<void> unpackFile(EntryReader &entry, const QString &path, zip_uint32_t mode) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return std::unexpected(QStringLiteral("не удалось создать %1: %2").arg(path, out.errorString()));
        bool written = true;
        const auto read = readPieces(entry, [&](const char *data, qint64 size) {
            written = out.write(data, size) == size;
            return written;
        });
        if (!read)
            return read;
        if (!written)
            return std::unexpected(QStringLiteral("не удалось записать %1: %2").arg(path, out.errorString()));
        out.close();
        if (out.error() != QFileDevice::NoError)
            return std::unexpected(QStringLiteral("не удалось записать %1: %2").arg(path, out.errorString()));
#ifndef Q_OS_WIN
        if (mode & 0111) // executables stay executable where the system keeps that bit
            QFile::setPermissions(path,
                                  QFile::permissions(path) | QFileDevice::ExeOwner |
                                      (mode & 0010 ? QFileDevice::ExeGroup : QFileDevice::Permissions()) |
                                      (mode & 0001 ? QFileDevice::ExeOther : QFileDevice::Permissions()));
#else
        Q_UNUSED(mode)
#endif
        return {};
    }

    UpdateService::Result<void> unpackLink(EntryReader &entry, const QStringList &segments,
                                           const QString &path) {
        QByteArray target;
        const auto read = readPieces(entry, [&](const char *data, qint64 size) {
            target.append(data, size);
            return target.size() <= kMaxLinkTarget;
        });
        if (!read)
            return read;
        if (target.size() > kMaxLinkTarget)
            return {}; // no link target is that long
        const QString text = QString::fromUtf8(target);
        const QStringList folder = segments.sliced(0, segments.size() - 1);
        const std::optional<QStringList> resolved = resolveInside(folder, text);
        if (!resolved)
            return {}; // a link may only point inside the work folder
        if (resolved->size() <= folder.size() && folder.sliced(0, resolved->size()) == *resolved)
            return {}; // its own folder or one above it: a loop for whoever walks the tree
        std::error_code fsError;
        fs::create_symlink(fsPath(text), fsPath(path), fsError);
        if (fsError)
            return std::unexpected(QStringLiteral("не удалось создать ссылку %1: %2")
                                       .arg(path, QString::fromLocal8Bit(fsError.message())));
        m_files.push_back(path);
        m_links.push_back(path);
        return {};
    }

    // A link checked by its text alone can still lead out, or back up its own way, through other links.
    // Once every entry is on disk each link is followed as the system would, and removed when it leads
    // outside, or to a folder from which the links kept lead back to a folder holding it. A removal
    // changes where the others lead, so the check runs again until one round removes nothing.
    void checkLinks() {
        for (bool removed = true; removed;) {
            removed = false;
            std::vector<FolderLink> kept;
            for (auto link = m_links.begin(); link != m_links.end();) {
                std::error_code fsError;
                const fs::path place = fsPath(*link);
                const fs::path folder = fs::canonical(place.parent_path(), fsError);
                fs::path target;
                if (!fsError)
                    target = fs::read_symlink(place, fsError);
                if (!fsError)
                    target = fs::weakly_canonical(folder / target, fsError);
                if (!target.has_filename()) // "a/b/" where the rest named no file: the folder a/b
                    target = target.parent_path();
                bool keep = !fsError && isWithin(m_canonicalRoot, target);
                if (keep && fs::is_directory(fs::status(target, fsError))) {
                    keep = !leadsBack(kept, target, folder);
                    if (keep)
                        kept.push_back({folder, target});
                }
                if (keep) {
                    ++link;
                    continue;
                }
                fs::remove(place, fsError);
                m_files.erase(std::remove(m_files.begin(), m_files.end(), *link), m_files.end());
                link = m_links.erase(link);
                removed = true;
            }
        }
    }

    struct FolderLink {
        fs::path folder; // where the link lies
        fs::path target; // the folder it leads to
    };

    // Whether walking down from the folder `target`, and through the links of `links` met on the way,
    // reaches `home` or a folder above it.
    static bool leadsBack(const std::vector<FolderLink> &links, const fs::path &target,
                          const fs::path &home) {
        std::vector<fs::path> reached{target};
        for (std::size_t next = 0; next < reached.size(); ++next) {
            if (isWithin(reached[next], home))
                return true;
            for (const FolderLink &link : links) {
                const bool met = isWithin(reached[next], link.folder);
                const bool known = std::any_of(reached.begin(), reached.end(), [&](const fs::path &folder) {
                    return isWithin(folder, link.target);
                });
                if (met && !known)
                    reached.push_back(link.target);
            }
        }
        return false;
    }

    void rollBack() {
        std::error_code ignored;
        for (auto file = m_files.rbegin(); file != m_files.rend(); ++file)
            fs::remove(fsPath(*file), ignored);
        for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder)
            QDir().rmdir(*folder);
    }

    QString m_archivePath;
    QString m_root;
    qint64 m_maxBytes;                 // -1: no limit
    const std::atomic<bool> *m_cancel; // may be null
    fs::path m_canonicalRoot;
    std::unique_ptr<char[]> m_buffer = std::make_unique<char[]>(kReadSize);
    std::atomic<qint64> m_written = 0;     // bytes of all entries read so far
    std::vector<FileJob> m_jobs;           // the files, in the archive's order
    QHash<QString, qsizetype> m_jobOfPath; // the last job of each path
    std::mutex m_failureLock;
    std::optional<QString> m_failure; // the first failure of a worker
    std::atomic<bool> m_failed = false;
    std::vector<QString> m_files;   // files and links written, in order
    std::vector<QString> m_folders; // folders made, in order
    std::vector<QString> m_links;
};

} // namespace

UpdateService::Result<void> UpdateService::unpack(const QString &archivePath, const QString &workFolder,
                                                  qint64 maxUnpackedBytes, const std::atomic<bool> *cancel) {
    return Unpacker(archivePath, workFolder, maxUnpackedBytes, cancel).run();
}

UpdateService::Result<qint64> UpdateService::declaredUnpackedSize(const QString &archivePath) {
    const auto archive = openArchive(archivePath);
    if (!archive)
        return std::unexpected(archive.error());
    return declaredTotal(archive->get());
}

QCoro::Task<std::expected<void, UpdateService::UnpackFailure>>
UpdateService::extractInBackground(QString archivePath, QString workFolder, std::chrono::milliseconds limit,
                                   qint64 maxUnpackedBytes) {
    // The worker shares its outcome and its stop flag with this wait and owns its copy of the rest, so
    // that both stay valid however long it runs after the wait has ended; it deletes its own thread.
    auto outcome =
        std::make_shared<Result<void>>(std::unexpected(QStringLiteral("распаковка не завершилась")));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QThread *worker = QThread::create([outcome, cancel, archivePath, workFolder, maxUnpackedBytes] {
        *outcome = unpack(archivePath, workFolder, maxUnpackedBytes, cancel.get());
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // However the wait ends (its limit, or this task dropped unfinished), a worker still running stops
    // at its next piece of work and takes back what it wrote.
    const auto stopWorker = qScopeGuard([cancel] { cancel->store(true); });

    // Woken on this thread by whichever comes first: the worker's end or the limit.
    WaitOrDeadline waiter;
    QObject::connect(worker, &QThread::finished, &waiter, &WaitOrDeadline::wake);
    QObject::connect(&waiter, &WaitOrDeadline::deadlinePassed, &waiter, [cancel] { cancel->store(true); });
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        delete worker;
        co_return std::unexpected(
            UnpackFailure{false, QStringLiteral("не удалось запустить поток распаковки")});
    }
    if (co_await waiter.wait(limit) == WaitOrDeadline::First::Deadline)
        co_return std::unexpected(UnpackFailure{true, QStringLiteral("распаковка не уложилась в срок")});
    if (!*outcome)
        co_return std::unexpected(UnpackFailure{false, outcome->error()});
    co_return std::expected<void, UnpackFailure>{};
}

QCoro::Task<UpdateService::Result<std::optional<QString>>>
UpdateService::getExtractedVersion(QString workFolder) {
    QFile file(QDir(workFolder).filePath(QStringLiteral("version.txt")));
    if (!file.exists())
        co_return std::optional<QString>();
    if (!file.open(QIODevice::ReadOnly))
        co_return std::unexpected(
            QStringLiteral("не удалось прочитать %1: %2").arg(file.fileName(), file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        co_return std::unexpected(
            QStringLiteral("не удалось прочитать %1: %2").arg(file.fileName(), file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        co_return std::unexpected(QStringLiteral("%1 не в кодировке UTF-8").arg(file.fileName()));
    const QString version = trimmedText(text);
    co_return version.isEmpty() ? std::nullopt : std::optional<QString>(version);
}

QString UpdateService::unpackTooLong() {
    return QStringLiteral("Распаковка заняла больше ") +
           durationtext::words(settings().unpackTimeout, durationtext::Case::Genitive);
}

QCoro::Task<std::expected<void, UpdateService::UnpackFailure>>
UpdateService::unpackRelease(QString archive, QString workFolder, QString version, QString exeName) {
    const auto fail = [](const QString &description) {
        return std::unexpected(UnpackFailure{false, description});
    };
    // Whatever an earlier run left here goes first, so that no old file reaches the installation.
    std::error_code removeError;
    std::filesystem::remove_all(syspath::fsPath(workFolder), removeError);
    if (removeError)
        co_return fail(QStringLiteral("не удалось удалить папку %1: %2")
                           .arg(workFolder, QString::fromLocal8Bit(removeError.message())));

    // The unpacked build lies in the work folder and then once more in the installation, so the
    // unpacking needs room for it twice. An archive that would unpack to far more than its own size
    // is refused: the limit is a multiple of the archive's length (its signed length with a key).
    const qint64 archiveBytes = QFileInfo(archive).size();
    const qint64 maxUnpacked = kUnpackRatioLimit * archiveBytes + kUnpackAllowance;
    const auto declared = declaredUnpackedSize(archive);
    if (!declared)
        co_return fail(declared.error());
    if (*declared > maxUnpacked)
        co_return fail(QStringLiteral("архив распаковывается в %1 байт, больше допустимых %2")
                           .arg(*declared)
                           .arg(maxUnpacked));
    if (const auto space = updatefiles::checkFreeSpace(QFileInfo(workFolder).absolutePath(),
                                                       2 * *declared + settings().freeSpaceMargin);
        !space)
        co_return fail(space.error());
    if (!QDir().mkpath(workFolder))
        co_return fail(QStringLiteral("не удалось создать папку %1").arg(workFolder));

    const auto unpacked =
        co_await extractInBackground(archive, workFolder, settings().unpackTimeout, maxUnpacked);
    if (!unpacked)
        co_return std::unexpected(unpacked.error());

    const auto archiveVersion = co_await getExtractedVersion(workFolder);
    if (!archiveVersion)
        co_return fail(archiveVersion.error());
    if (*archiveVersion) {
        const auto order = compareVersions(**archiveVersion, version);
        if (!order)
            co_return fail(order.error());
        if (*order != 0)
            co_return fail(QStringLiteral("Версия архива ") + **archiveVersion +
                           QStringLiteral(" не совпадает с ") + version);
    }
    if (!QFileInfo(syspath::join(workFolder, exeName)).isFile())
        co_return fail(QStringLiteral("В архиве обновления отсутствует veltrana_launcher.exe"));
    co_return {};
}
