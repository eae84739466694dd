// The install of an installation this user may not change, run by the installed launcher itself with
// administrator rights. Everything it takes from the user's folder is read once, without following a link,
// and checked where only administrators can change it: the manifest against the build's keys, the archive
// against the manifest's signed size and digest once it is copied into the installation's own folder. The
// build it unpacks there, and the script it writes there, are what gets installed.
#include "update/update_service.h"

#include "platform/platform.h"
#include "update/update_files.h"
#include "utils/sha256.h"
#include "utils/system_path.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <QCoroTimer>

using updatefiles::appendLog;
using updatefiles::saveFile;

namespace {

const QString kApplyUpdate = QStringLiteral("--apply-update");
const QString kRun = QStringLiteral("--run");
const QString kWaitFor = QStringLiteral("--wait-for");
const QString kFailedLine = QStringLiteral("Ошибка обновления: ");

constexpr qint64 kMaxManifestBytes = 1024 * 1024; // a manifest is a few hundred bytes
constexpr qint64 kCopyPiece = 1024 * 1024;

bool isRunId(const QString &text) {
    const QUuid id(text);
    return !id.isNull() && id.toString(QUuid::WithoutBraces) == text;
}

bool isDecimal(const QString &text) {
    return !text.isEmpty() && text.size() <= 18 &&
           std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The regular file at `path`, opened without following a link at its name.
std::expected<void, QString> openUserFile(const QString &path, QFile &file) {
    const auto descriptor = veltrana::platform::openRegularFile(path, veltrana::platform::FileOpen::Read);
    if (!descriptor)
        return std::unexpected(QStringLiteral("не удалось открыть %1: %2").arg(path, descriptor.error()));
    if (!file.open(*descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        veltrana::platform::closeFile(*descriptor);
        return std::unexpected(QStringLiteral("не удалось открыть %1: %2").arg(path, file.errorString()));
    }
    return {};
}

// Copies the archive at `from` to `to` (made anew) and checks the copy as it is written: exactly `size`
// bytes with SHA-256 `digest`. Nothing of it stays when it is not.
std::expected<void, QString> copyArchive(const QString &from, const QString &to, qint64 size,
                                         const QByteArray &digest) {
    QFile source;
    if (const auto opened = openUserFile(from, source); !opened)
        return opened;
    if (veltrana::platform::entryKind(to) != veltrana::platform::EntryKind::Missing &&
        !veltrana::platform::removeEntry(to))
        return std::unexpected(QStringLiteral("не удалось удалить %1").arg(to));
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::unexpected(QStringLiteral("не удалось записать %1: %2").arg(to, target.errorString()));
    const auto discard = [&](const QString &description) {
        target.close();
        QFile::remove(to);
        return std::unexpected(description);
    };
    Sha256 hash;
    qint64 copied = 0;
    QByteArray piece(kCopyPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(piece.data(), std::min<qint64>(kCopyPiece, size - copied + 1));
        if (read < 0)
            return discard(QStringLiteral("не удалось прочитать %1: %2").arg(from, source.errorString()));
        if (read == 0)
            break;
        if (copied + read > size)
            return discard(
                QStringLiteral("архив в папке пользователя длиннее подписанного (%1 байт)").arg(size));
        if (target.write(piece.constData(), read) != read)
            return discard(QStringLiteral("не удалось записать %1: %2").arg(to, target.errorString()));
        hash.add(piece.constData(), read);
        copied += read;
    }
    if (copied != size)
        return discard(QStringLiteral("архив в папке пользователя короче подписанного: %1 байт из %2")
                           .arg(copied)
                           .arg(size));
    if (hash.result() != digest)
        return discard(QStringLiteral("архив в папке пользователя не совпадает с подписанным"));
    if (!target.flush())
        return discard(QStringLiteral("не удалось записать %1: %2").arg(to, target.errorString()));
    return {};
}

} // namespace

QStringList UpdateService::elevatedArguments(const ElevatedRun &run) {
    return {kApplyUpdate, QDir::toNativeSeparators(run.userFolder), kRun, run.id,
            kWaitFor,     QString::number(run.launcherPid)};
}

std::optional<UpdateService::ElevatedRun> UpdateService::elevatedRunOf(const QStringList &arguments) {
    if (arguments.size() != 6 || arguments[0] != kApplyUpdate || arguments[2] != kRun ||
        arguments[4] != kWaitFor)
        return std::nullopt;
    if (!QDir::isAbsolutePath(arguments[1]) || !isRunId(arguments[3]) || !isDecimal(arguments[5]) ||
        arguments[5].toLongLong() <= 0)
        return std::nullopt;
    return ElevatedRun{arguments[1], arguments[3], arguments[5].toLongLong()};
}

QCoro::Task<bool> UpdateService::applyElevated(ElevatedRun run) {
    using veltrana::platform::EntryKind;
    const QString executable =
        QDir::toNativeSeparators(settings().executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                     : settings().executablePath);
    const QFileInfo executableInfo(executable);
    const QString exeName = executableInfo.fileName();
    const QString installFolder = QDir::toNativeSeparators(executableInfo.absolutePath());
    // Followed from here on: nothing is installed while the launcher that asked still runs.
    const veltrana::platform::WatchedProcess launcher(run.launcherPid);

    // The installation's own update folder: made here when missing, never followed when it is a link.
    const QString updateFolder = syspath::join(installFolder, QStringLiteral("update"));
    const EntryKind kind = veltrana::platform::entryKind(updateFolder);
    if (kind == EntryKind::Missing ? !QDir().mkdir(updateFolder) : kind != EntryKind::Folder)
        co_return false; // nowhere to say so: the launcher that asked gives up waiting
    const QString log = syspath::join(updateFolder, QStringLiteral("updater.log"));
    const QString ended = syspath::join(updateFolder, QStringLiteral("install.ended"));
    const auto fail = [&](const QString &description) {
        appendLog(log, kFailedLine + description);
        (void)saveFile(ended, run.id.toLatin1());
        return false;
    };
    QFile::remove(ended);
    // The launcher that asked waits for this note before it ends.
    if (const auto claimed =
            saveFile(syspath::join(updateFolder, QStringLiteral("install.run")), run.id.toLatin1());
        !claimed)
        co_return fail(claimed.error());
    appendLog(log, QStringLiteral("Проверка обновления с правами администратора."));

    // The manifest the launcher checked, checked here again: nothing in the user's folder is trusted.
    if (settings().updatePublicKey.isEmpty())
        co_return fail(QStringLiteral("в сборке нет ключа проверки обновлений"));
    QFile manifestFile;
    if (const auto opened =
            openUserFile(syspath::join(run.userFolder, QStringLiteral("update-manifest.json")), manifestFile);
        !opened)
        co_return fail(opened.error());
    const QByteArray manifestBytes = manifestFile.read(kMaxManifestBytes + 1);
    manifestFile.close();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(manifestBytes, &parseError);
    if (manifestBytes.size() > kMaxManifestBytes || parseError.error != QJsonParseError::NoError ||
        !document.isObject())
        co_return fail(QStringLiteral("манифест в папке пользователя не читается"));
    const auto manifest = readManifest(document.object());
    if (!manifest)
        co_return fail(manifest.error());
    // Its serials were kept by the launcher that asked, in that user's own data.
    const auto releaseKey = acceptRelease(*manifest, settings().updatePublicKey, settings().rootPublicKey,
                                          release::Keeping::Nothing);
    if (!releaseKey)
        co_return fail(releaseKey.error().description);
    const auto digest = expectedArchiveDigest(*manifest, *releaseKey);
    if (!digest)
        co_return fail(digest.error());
    if (!*digest)
        co_return fail(QStringLiteral("в манифесте нет контрольной суммы sha256"));
    const auto installed = installedVersion(executable);
    if (!installed)
        co_return fail(installed.error());
    const auto newer = isNewerVersion(manifest->version, *installed);
    if (!newer)
        co_return fail(newer.error());
    if (!*newer)
        co_return fail(
            QStringLiteral("версия %1 не новее установленной %2").arg(manifest->version, *installed));

    if (const auto space =
            updatefiles::checkFreeSpace(updateFolder, manifest->size + settings().freeSpaceMargin);
        !space)
        co_return fail(space.error());
    const QString archive = syspath::join(updateFolder, QStringLiteral("launcher-update.zip"));
    if (const auto copied = copyArchive(syspath::join(run.userFolder, QStringLiteral("launcher-update.zip")),
                                        archive, manifest->size, **digest);
        !copied)
        co_return fail(copied.error());

    const QString work = syspath::join(updateFolder, QStringLiteral("launcher_update_work"));
    const auto unpacked = co_await unpackRelease(archive, work, manifest->version, exeName);
    if (!unpacked) {
        QFile::remove(archive);
        QString reason = unpacked.error().timedOut ? unpackTooLong() : unpacked.error().description;
        if (unpacked.error().timedOut)
            reason[0] = reason[0].toLower(); // the rest of the sentence that fail() begins
        co_return fail(reason);
    }

    const QString script = syspath::join(updateFolder, QStringLiteral("install_update.ps1"));
    if (const auto written = updatefiles::writeScript(
            script, makeInstallScript(exeName, manifest->version, QCoreApplication::applicationPid(), work,
                                      installFolder, QDir::separator(), updateFolder, false, run.id));
        !written)
        co_return fail(written.error());
    const auto powerShell = veltrana::platform::systemPowerShell();
    if (!powerShell)
        co_return fail(powerShell.error());

    const QDeadlineTimer exitDeadline(settings().launcherExitTimeout, Qt::PreciseTimer);
    while (!launcher.hasEnded() && !exitDeadline.hasExpired())
        co_await QCoro::sleepFor(kScriptPollInterval);
    if (!launcher.hasEnded())
        co_return fail(QStringLiteral("лаунчер не завершился за %1 с")
                           .arg(double(settings().launcherExitTimeout.count()) / 1000.0));

#ifdef Q_OS_WIN
    // The script's commands come from Windows PowerShell's own modules alone, never from a module folder
    // of the user's.
    qputenv("PSModulePath", QFile::encodeName(QDir::toNativeSeparators(syspath::join(
                                QFileInfo(*powerShell).absolutePath(), QStringLiteral("Modules")))));
#endif
    // The same hand-over as the launcher's own: whichever of the two gets to the note first decides.
    const QString pending = syspath::join(updateFolder, QStringLiteral("install.pending"));
    const QString taken = syspath::join(updateFolder, QStringLiteral("install.started"));
    QFile::remove(taken);
    if (const auto noted = saveFile(pending, QByteArray::number(QCoreApplication::applicationPid())); !noted)
        co_return fail(noted.error());
    appendLog(log, QStringLiteral("Обновление %1 проверено; запуск установки.").arg(manifest->version));
    const auto handed = co_await startScript(*powerShell, script, updateFolder);
    if (!handed)
        co_return fail(handed.error());
    co_return true;
}
