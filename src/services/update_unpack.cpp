// Unpacking of the update archive on a worker thread, streamed entry by entry from the file to disk so
// that memory stays bounded whatever the archive's size, and the version file it may carry.
#include "update_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <QCoroSignal>

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

constexpr qint64 kReadSize = 1024 * 1024;
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

std::filesystem::path fsPath(const QString &path) {
    return std::filesystem::path(path.toStdU16String());
}

// Names that Windows turns into devices in every folder, with or without an extension.
bool isDeviceName(QStringView segment) {
    const QStringView stem = segment.left(segment.indexOf(u'.')).trimmed();
    static const QStringList fixed{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    for (const QString &name : fixed)
        if (stem.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ||
                             stem.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive)))
        return (stem[3] >= u'1' && stem[3] <= u'9') || stem[3] == QChar(0xB9) || stem[3] == QChar(0xB2) ||
               stem[3] == QChar(0xB3);
    return false;
}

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
        if (segment.endsWith(u'.') || segment.endsWith(u' ') || isDeviceName(segment))
            return std::nullopt;
        base.append(segment);
    }
    return base;
}

QString zipError(zip_error_t *error) {
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

struct Archive {
    zip_t *handle = nullptr;
    ~Archive() {
        if (handle)
            zip_discard(handle);
    }
};

struct EntryFile {
    zip_file_t *handle = nullptr;
    ~EntryFile() {
        if (handle)
            zip_fclose(handle);
    }
};

// What one unpacking has put on disk, so that a failure can take all of it back.
class Unpacker {
public:
    Unpacker(QString archivePath, QString workFolder)
        : m_archivePath(std::move(archivePath)), m_root(std::move(workFolder)) {}

    UpdateService::Result<void> run() {
        auto done = unpack();
        if (!done)
            rollBack();
        return done;
    }

private:
    UpdateService::Result<void> unpack() {
        if (!QDir().mkpath(m_root))
            return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(m_root));
        std::error_code fsError;
        m_canonicalRoot = std::filesystem::canonical(fsPath(m_root), fsError);
        if (fsError)
            return std::unexpected(QStringLiteral("папка %1 недоступна").arg(m_root));

        int openError = 0;
        Archive archive;
        archive.handle = zip_open(QFile::encodeName(m_archivePath).constData(), ZIP_RDONLY, &openError);
        if (!archive.handle) {
            zip_error_t error;
            zip_error_init_with_code(&error, openError);
            const QString text = zipError(&error);
            zip_error_fini(&error);
            return std::unexpected(QStringLiteral("архив %1 не читается: %2").arg(m_archivePath, text));
        }

        const zip_int64_t count = zip_get_num_entries(archive.handle, 0);
        for (zip_int64_t index = 0; index < count; ++index) {
            auto entry = unpackEntry(archive.handle, zip_uint64_t(index));
            if (!entry)
                return entry;
        }
        return checkLinks();
    }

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

        const auto folder = makeFolders(segments->sliced(0, segments->size() - 1));
        if (!folder)
            return std::unexpected(folder.error());
        if (!*folder)
            return {}; // the way there passes through a link: never written through
        const QString path = m_root + u'/' + segments->join(u'/');
        const std::filesystem::path target = fsPath(path);
        std::error_code fsError;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, fsError))) {
            // An entry of the same name replaces a link; it is never written through one.
            if (!std::filesystem::remove(target, fsError))
                return std::unexpected(QStringLiteral("не удалось заменить %1").arg(path));
            m_links.erase(std::remove(m_links.begin(), m_links.end(), path), m_links.end());
            m_files.erase(std::remove(m_files.begin(), m_files.end(), path), m_files.end());
        }

        EntryFile file;
        file.handle = zip_fopen_index(archive, index, 0);
        if (!file.handle)
            return std::unexpected(
                QStringLiteral("запись %1 не читается: %2").arg(name, zipError(zip_get_error(archive))));
        return isLink ? unpackLink(file.handle, name, *segments, path)
                      : unpackFile(file.handle, name, path, mode);
    }

    // Makes the folders of `segments` below the root. False when one of them is a link.
    UpdateService::Result<bool> makeFolders(const QStringList &segments) {
        QString path = m_root;
        for (const QString &segment : segments) {
            path += u'/' + segment;
            std::error_code fsError;
            const auto status = std::filesystem::symlink_status(fsPath(path), fsError);
            if (std::filesystem::is_symlink(status))
                return false;
            if (std::filesystem::is_directory(status))
                continue;
            if (std::filesystem::exists(status) || !QDir().mkdir(path))
                return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(path));
            m_folders.push_back(path);
        }
        return true;
    }

    UpdateService::Result<void> unpackFile(zip_file_t *entry, const QString &name, const QString &path,
                                           zip_uint32_t mode) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return std::unexpected(QStringLiteral("не удалось создать %1: %2").arg(path, out.errorString()));
        m_files.push_back(path);
        for (;;) {
            const zip_int64_t read = zip_fread(entry, m_buffer.get(), kReadSize);
            if (read < 0) // also where a CRC-32 that does not match shows, after the last bytes
                return std::unexpected(QStringLiteral("запись %1 повреждена: %2")
                                           .arg(name, zipError(zip_file_get_error(entry))));
            if (read == 0)
                break;
            if (out.write(m_buffer.get(), read) != read)
                return std::unexpected(
                    QStringLiteral("не удалось записать %1: %2").arg(path, out.errorString()));
        }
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

    UpdateService::Result<void> unpackLink(zip_file_t *entry, const QString &name,
                                           const QStringList &segments, const QString &path) {
        QByteArray target;
        for (;;) {
            const zip_int64_t read = zip_fread(entry, m_buffer.get(), kReadSize);
            if (read < 0)
                return std::unexpected(QStringLiteral("запись %1 повреждена: %2")
                                           .arg(name, zipError(zip_file_get_error(entry))));
            if (read == 0)
                break;
            target.append(m_buffer.get(), read);
            if (target.size() > 4096)
                return {}; // no link target is that long
        }
        const QString text = QString::fromUtf8(target);
        if (!resolveInside(segments.sliced(0, segments.size() - 1), text))
            return {}; // a link may only point inside the work folder
        std::error_code fsError;
        std::filesystem::create_symlink(fsPath(text), fsPath(path), fsError);
        if (fsError)
            return std::unexpected(QStringLiteral("не удалось создать ссылку %1: %2")
                                       .arg(path, QString::fromLocal8Bit(fsError.message())));
        m_files.push_back(path);
        m_links.push_back(path);
        return {};
    }

    // A link checked by its text alone can still lead out through another link made after it; each
    // one is followed here, as the system would, and removed when it leads outside.
    UpdateService::Result<void> checkLinks() {
        for (const QString &link : m_links) {
            std::error_code fsError;
            const std::filesystem::path place = fsPath(link);
            const std::filesystem::path folder = std::filesystem::canonical(place.parent_path(), fsError);
            std::filesystem::path target;
            if (!fsError)
                target = std::filesystem::read_symlink(place, fsError);
            if (!fsError)
                target = std::filesystem::weakly_canonical(folder / target, fsError);
            const bool inside =
                std::mismatch(m_canonicalRoot.begin(), m_canonicalRoot.end(), target.begin(), target.end())
                    .first == m_canonicalRoot.end();
            if (fsError || !inside) {
                std::filesystem::remove(place, fsError);
                m_files.erase(std::remove(m_files.begin(), m_files.end(), link), m_files.end());
            }
        }
        return {};
    }

    void rollBack() {
        std::error_code ignored;
        for (auto file = m_files.rbegin(); file != m_files.rend(); ++file)
            std::filesystem::remove(fsPath(*file), ignored);
        for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder)
            QDir().rmdir(*folder);
    }

    QString m_archivePath;
    QString m_root;
    std::filesystem::path m_canonicalRoot;
    std::unique_ptr<char[]> m_buffer = std::make_unique<char[]>(kReadSize);
    std::vector<QString> m_files;   // files and links written, in order
    std::vector<QString> m_folders; // folders made, in order
    std::vector<QString> m_links;
};

} // namespace

UpdateService::Result<void> UpdateService::unpack(const QString &archivePath, const QString &workFolder) {
    return Unpacker(archivePath, workFolder).run();
}

QCoro::Task<std::expected<void, UpdateService::UnpackFailure>>
UpdateService::extractInBackground(QString archivePath, QString workFolder, std::chrono::milliseconds limit) {
    // The worker owns its copy of the two paths and its outcome; when the wait ends first, it finishes
    // on its own and nobody reads what it gives.
    auto outcome =
        std::make_shared<Result<void>>(std::unexpected(QStringLiteral("распаковка не завершилась")));
    QThread *worker =
        QThread::create([outcome, archivePath, workFolder] { *outcome = unpack(archivePath, workFolder); });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    // Woken on this thread by whichever comes first: the worker's end or the limit.
    QTimer wake;
    wake.setSingleShot(true);
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(worker, &QThread::finished, &wake, [&wake] { wake.start(0); });
    QObject::connect(&deadline, &QTimer::timeout, &wake, [&] {
        timedOut = true;
        wake.start(0);
    });
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        delete worker;
        co_return std::unexpected(
            UnpackFailure{false, QStringLiteral("не удалось запустить поток распаковки")});
    }
    if (limit.count() >= 0)
        deadline.start(limit);
    co_await qCoro(&wake, &QTimer::timeout);

    if (timedOut)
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
