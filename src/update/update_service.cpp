// The self-update's run: the in-flight flag, the steps from the manifest's version to the started install
// script, and the checks of the installation it replaces.
#include "update/update_service.h"

#include "platform/platform.h"
#include "update/update_files.h"
#include "utils/sha256.h"
#include "utils/system_path.h"
#include "utils/write_probe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUuid>

#include <QCoroTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>

using updatefiles::checkFreeSpace;
using updatefiles::saveFile;
using updatefiles::scriptArguments;
using updatefiles::writeScript;

namespace {

const QString kBusyText = QStringLiteral("Обновление уже выполняется…");
const QString kExpiredText = QStringLiteral("Обновление устарело: срок подписи истёк");
const QString kRunFailedText = QStringLiteral("Не удалось обновить лаунчер: ");
const QString kRunTimeoutText = QStringLiteral("Обновление остановлено по таймауту: ");
const QString kInstallFolderReadOnly =
    QStringLiteral("нет права записи в папку установки; продолжаем с установленной версией");
const QString kElevationDeclined =
    QStringLiteral("установка с правами администратора не разрешена; продолжаем с установленной версией");
const QString kElevationFailed = QStringLiteral(
    "не удалось запустить установку с правами администратора (%1); продолжаем с установленной версией");
const QString kUnsignedForElevation = QStringLiteral(
    "сборка без ключа проверки обновлений не устанавливает их с правами администратора; продолжаем с "
    "установленной версией");
const QString kNoPowerShell = QStringLiteral(
    "%1; без PowerShell обновление не установить, поэтому оно не скачивается; продолжаем с установленной "
    "версией");
const QString kElevationRefused = QStringLiteral(
    "установка версии %1 с правами администратора уже была отклонена; продолжаем с установленной версией");

// Which release the update run last handed to the install script, and how often in a row. Kept beside
// the update folder, so that a build that keeps reporting an older version than the release it came
// from is not installed again and again.
struct HandOverRecord {
    QString version;
    QString sha256;
    int count = 0;
    // The install with administrator rights was declined or could not be started.
    bool refused = false;
};

HandOverRecord readHandOverRecord(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    return {
        object.value(QLatin1String("version")).toString(), object.value(QLatin1String("sha256")).toString(),
        object.value(QLatin1String("handed_over")).toInt(), object.value(QLatin1String("refused")).toBool()};
}

std::expected<void, QString> writeHandOverRecord(const QString &path, const HandOverRecord &record) {
    QJsonObject object{{QStringLiteral("version"), record.version},
                       {QStringLiteral("sha256"), record.sha256},
                       {QStringLiteral("handed_over"), record.count}};
    if (record.refused)
        object.insert(QStringLiteral("refused"), true);
    return saveFile(path, QJsonDocument(object).toJson());
}

// The folder that holds the update of an installation this user may not change.
QString userUpdateFolder(const QString &configured) {
    if (!configured.isEmpty())
        return QDir::toNativeSeparators(configured);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return QDir::toNativeSeparators(
        syspath::join(syspath::join(data, QStringLiteral("VeltranaLauncher")), QStringLiteral("update")));
}

bool sameRelease(const HandOverRecord &record, const QString &version, const QString &sha256) {
    return record.version == version && record.sha256.compare(sha256, Qt::CaseInsensitive) == 0;
}

} // namespace

UpdateService::Settings &UpdateService::settings() {
    static Settings instance;
    return instance;
}

QCoro::Task<> UpdateService::initialize() {
    s_isUpdating = false;
    co_return;
}

QCoro::Task<bool> UpdateService::checkAndUpdate(StageCallback onStage, ProgressCallback onProgress) {
    if (s_isUpdating) {
        onStage({UpdateStage::Kind::Busy, kBusyText});
        co_return false;
    }
    s_isUpdating = true;
    const bool started = co_await runUpdate(std::move(onStage), std::move(onProgress));
    if (!started)
        s_isUpdating = false;
    co_return started;
}

namespace {

// What the run hands over of the manifest it checked.
struct Release {
    QString version;
    QString sha256;
    QJsonObject object;
};

// The run for an installation this user may not change, once the archive has been downloaded into the
// user's folder and checked: hands it to the installed launcher started with administrator rights.
QCoro::Task<bool> handToElevatedInstall(Release manifest, QString executable, QString userFolder,
                                        QString recordPath, HandOverRecord record, bool again,
                                        QString powerShell, UpdateService::StageCallback onStage) {
    using veltrana::platform::startDetached;
    const auto fail = [&](const QString &description) {
        onStage({UpdateStage::Kind::Failed, kRunFailedText + description});
        return false;
    };
    const QFileInfo executableInfo(executable);
    const QString exeName = executableInfo.fileName();
    const QString installFolder = QDir::toNativeSeparators(executableInfo.absolutePath());
    const QString installUpdateFolder = syspath::join(installFolder, QStringLiteral("update"));

    // What earlier launchers left here for an install with administrator rights is never used again.
    for (const char *name : {"launcher_update_work", "install_update.ps1", "install.started"}) {
        std::error_code ignored;
        std::filesystem::remove_all(syspath::fsPath(syspath::join(userFolder, QString::fromLatin1(name))),
                                    ignored);
    }
    if (const auto saved = saveFile(syspath::join(userFolder, QStringLiteral("update-manifest.json")),
                                    QJsonDocument(manifest.object).toJson(QJsonDocument::Compact));
        !saved)
        co_return fail(saved.error());

    const UpdateService::ElevatedRun run{userFolder, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         QCoreApplication::applicationPid()};
    const QString restartPath = syspath::join(userFolder, QStringLiteral("restart_launcher.ps1"));
    if (const auto written = writeScript(
            restartPath,
            UpdateService::makeRestartScript(exeName, userFolder, installUpdateFolder, installFolder, run.id,
                                             run.launcherPid, QDir::separator()));
        !written)
        co_return fail(written.error());

    onStage({UpdateStage::Kind::Installing, QStringLiteral("Устанавливаем обновление…")});

    // The launcher's note, for the restart script alone: while it is there, the launcher has handed over
    // and the restart script waits for the install to end; a launcher that gives up removes it.
    const QString pending = syspath::join(userFolder, QStringLiteral("install.pending"));
    if (const auto noted = saveFile(pending, run.id.toLatin1()); !noted)
        co_return fail(noted.error());
    const HandOverRecord handedOver{manifest.version, manifest.sha256, again ? record.count + 1 : 1};
    if (const auto written = writeHandOverRecord(recordPath, handedOver); !written) {
        QFile::remove(pending);
        co_return fail(written.error());
    }
    const QString archive = syspath::join(userFolder, QStringLiteral("launcher-update.zip"));
    const auto refuse = [&] {
        QFile::remove(pending);
        // Not downloaded again for this release; what it left takes no room meanwhile.
        (void)writeHandOverRecord(recordPath,
                                  {manifest.version, manifest.sha256, again ? record.count : 0, true});
        QFile::remove(archive);
    };

    // The restart script starts first, as this user: the new build must not run with administrator
    // rights. It waits for the install to end, and starts nothing if the note is given up.
    if (const auto restarter = startDetached(powerShell, scriptArguments(restartPath)); !restarter) {
        QFile::remove(pending);
        co_return fail(restarter.error());
    }
    const auto granted =
        UpdateService::settings().startElevated(executable, UpdateService::elevatedArguments(run));
    if (!granted) {
        refuse();
        co_return fail(granted.error().declined ? kElevationDeclined
                                                : kElevationFailed.arg(granted.error().description));
    }

    // The launcher started so says that it has taken the run over; until then this one may give up.
    const QString claimed = syspath::join(installUpdateFolder, QStringLiteral("install.run"));
    const QDeadlineTimer deadline(UpdateService::settings().scriptStartTimeout, Qt::PreciseTimer);
    while (updatefiles::readNote(claimed) != run.id && !deadline.hasExpired())
        co_await QCoro::sleepFor(UpdateService::kScriptPollInterval);
    if (updatefiles::readNote(claimed) != run.id) {
        QFile::remove(pending);
        co_return fail(QStringLiteral("установщик не начал работу за %1 с")
                           .arg(double(UpdateService::settings().scriptStartTimeout.count()) / 1000.0));
    }
    co_return true;
}

} // namespace

QCoro::Task<bool> UpdateService::runUpdate(StageCallback onStage, ProgressCallback onProgress) {
    const std::optional<Manifest> manifest = co_await fetchManifest(onStage);
    if (!manifest)
        co_return false;
    const auto fail = [&](const QString &description) {
        onStage({UpdateStage::Kind::Failed, kRunFailedText + description});
        return false;
    };

    const QString executable =
        QDir::toNativeSeparators(settings().executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                     : settings().executablePath);
    const auto installed = installedVersion(executable);
    if (!installed)
        co_return fail(installed.error());
    onStage({UpdateStage::Kind::Versions, QStringLiteral("Версия лаунчера: ") + *installed +
                                              QStringLiteral("; доступна: ") + manifest->version});
    // Before the versions are compared: a manifest frozen at the installed release, or one older than a
    // release taken before, says so instead of saying nothing.
    const auto releaseKey = acceptRelease(*manifest, settings().updatePublicKey, settings().rootPublicKey);
    if (!releaseKey) {
        if (releaseKey.error().reason != release::Refusal::Reason::Expired)
            co_return fail(releaseKey.error().description);
        onStage({UpdateStage::Kind::Expired, kExpiredText});
        co_return false;
    }
    const auto newer = isNewerVersion(manifest->version, *installed);
    if (!newer)
        co_return fail(newer.error());
    if (!*newer)
        co_return false;

    // Checked before anything is written or downloaded. A signature covers the version as well as the
    // digest and the size, and only a version newer than the installed one gets this far: an older
    // release, however genuinely signed, cannot be served again to take the launcher back to it.
    const auto expectedDigest = expectedArchiveDigest(*manifest, *releaseKey);
    if (!expectedDigest)
        co_return fail(expectedDigest.error());

    // The update is installed by a PowerShell script: where there is none, nothing is downloaded for it.
    const auto powerShell = veltrana::platform::systemPowerShell();
    if (!powerShell)
        co_return fail(kNoPowerShell.arg(powerShell.error()));

    const QFileInfo executableInfo(executable);
    const QString exeName = executableInfo.fileName();
    const QString installFolder = QDir::toNativeSeparators(executableInfo.absolutePath());

    // An installation this user may not change (one under Program Files, say) is replaced by the
    // installed launcher itself, started with administrator rights, which Windows asks the user for
    // (applyElevated). The download, the manifest it was checked against and the notes then lie in the
    // user's own folder, and nothing there is trusted by that run. Where no such start is possible, or
    // the build has no key to check a release with, nothing is downloaded for it, now or at any later
    // start, until the folder may be changed.
    const bool elevated = !canReplaceFilesIn(installFolder);
    if (elevated && !settings().startElevated)
        co_return fail(kInstallFolderReadOnly);
    if (elevated && settings().updatePublicKey.isEmpty())
        co_return fail(kUnsignedForElevation);
    const QString updateFolder = elevated ? userUpdateFolder(settings().userUpdateFolder)
                                          : syspath::join(installFolder, QStringLiteral("update"));

    // A release that was handed to the install script twice and still is not the installed version
    // (a build that reports another version than it was released as) is not tried a third time.
    const QString recordPath =
        syspath::join(elevated ? updateFolder : installFolder, QStringLiteral("update_handover.json"));
    const HandOverRecord record = readHandOverRecord(recordPath);
    const bool again = sameRelease(record, manifest->version, manifest->sha256);
    if (again && record.count >= kMaxInstallAttempts)
        co_return fail(
            QStringLiteral("версия %1 уже передавалась установщику %2 раза, но установленная версия "
                           "осталась %3; продолжаем с установленной")
                .arg(manifest->version)
                .arg(record.count)
                .arg(*installed));
    // The user said no to this release's install with administrator rights, or it could not be started:
    // it is not downloaded again. A newer release, or a folder that may be changed, asks anew.
    if (elevated && again && record.refused)
        co_return fail(kElevationRefused.arg(manifest->version));

    if (!QDir().mkpath(updateFolder))
        co_return fail(QStringLiteral("не удалось создать папку %1").arg(updateFolder));
    if (const auto space =
            checkFreeSpace(updateFolder, std::max<qint64>(manifest->size, 0) + settings().freeSpaceMargin);
        !space)
        co_return fail(space.error());
    const QString archive = syspath::join(updateFolder, QStringLiteral("launcher-update.zip"));

    onStage({UpdateStage::Kind::Downloading, QStringLiteral("Скачиваем обновление…")});
    // Hashed as it streams to disk, so the archive is not read a second time.
    Sha256 archiveHash;
    if (!co_await download(manifest->url, archive, onStage, onProgress,
                           *expectedDigest ? &archiveHash : nullptr, manifest->size))
        co_return false;
    const QByteArray archiveDigest = archiveHash.result();
    if (*expectedDigest && archiveDigest != **expectedDigest) {
        QFile::remove(archive);
        co_return fail(QStringLiteral("контрольная сумма архива %1 не совпадает с указанной в манифесте %2")
                           .arg(QString::fromLatin1(archiveDigest.toHex()),
                                QString::fromLatin1((*expectedDigest)->toHex())));
    }
    if (elevated) {
        // Named first: GCC 12 destroys a braced temporary in a co_await of a co_return twice.
        Release checked{manifest->version, manifest->sha256, manifest->object};
        const bool handedOver = co_await handToElevatedInstall(std::move(checked), executable, updateFolder,
                                                               recordPath, record, again, *powerShell, onStage);
        co_return handedOver;
    }

    onStage({UpdateStage::Kind::Unpacking, QStringLiteral("Распаковываем обновление…")});
    const QString work = syspath::join(updateFolder, QStringLiteral("launcher_update_work"));
    const auto unpacked = co_await unpackRelease(archive, work, manifest->version, exeName);
    if (!unpacked && unpacked.error().timedOut) {
        onStage({UpdateStage::Kind::Failed, kRunTimeoutText + unpackTooLong()});
        co_return false;
    }
    if (!unpacked)
        co_return fail(unpacked.error().description);

    const QString scriptPath = syspath::join(updateFolder, QStringLiteral("install_update.ps1"));
    if (const auto written = writeScript(
            scriptPath, makeInstallScript(exeName, manifest->version, QCoreApplication::applicationPid(),
                                          work, installFolder, QDir::separator()));
        !written)
        co_return fail(written.error());

    onStage({UpdateStage::Kind::Installing, QStringLiteral("Устанавливаем обновление…")});

    // The note the script takes (renames) once it runs. Whichever of the two gets to it first decides:
    // the script that takes it installs; a launcher that removes it first has given up on the script,
    // which then finds nothing to take and ends without touching the installation.
    const QString pending = syspath::join(updateFolder, QStringLiteral("install.pending"));
    const QString taken = syspath::join(updateFolder, QStringLiteral("install.started"));
    QFile::remove(taken);
    if (const auto noted = saveFile(pending, QByteArray::number(QCoreApplication::applicationPid())); !noted)
        co_return fail(noted.error());
    const HandOverRecord handedOver{manifest->version, manifest->sha256, again ? record.count + 1 : 1};
    if (const auto written = writeHandOverRecord(recordPath, handedOver); !written) {
        QFile::remove(pending);
        co_return fail(written.error());
    }
    const auto handed = co_await startScript(*powerShell, scriptPath, updateFolder);
    if (!handed)
        co_return fail(handed.error());
    co_return true;
}

QCoro::Task<UpdateService::Result<void>> UpdateService::startScript(QString powerShell, QString script,
                                                                    QString updateFolder) {
    const QString pending = syspath::join(updateFolder, QStringLiteral("install.pending"));
    const QString taken = syspath::join(updateFolder, QStringLiteral("install.started"));
    if (const auto started = veltrana::platform::startDetached(powerShell, scriptArguments(script)); !started) {
        QFile::remove(pending);
        co_return std::unexpected(started.error());
    }
    const QDeadlineTimer deadline(settings().scriptStartTimeout, Qt::PreciseTimer);
    while (!QFileInfo::exists(taken) && !deadline.hasExpired())
        co_await QCoro::sleepFor(kScriptPollInterval);
    if (!QFileInfo::exists(taken) && (QFile::remove(pending) || !QFileInfo::exists(taken)))
        co_return std::unexpected(QStringLiteral("установщик не начал работу за %1 с")
                                      .arg(double(settings().scriptStartTimeout.count()) / 1000.0));
    co_return {};
}

bool UpdateService::canReplaceFilesIn(const QString &folder) { return writeprobe::canReplaceFilesIn(folder); }

UpdateService::Result<QString> UpdateService::installedVersion(const QString &executablePath) {
#ifdef Q_OS_WIN
    const std::optional<QString> product = veltrana::platform::executableProductVersion(executablePath);
    if (!product)
        return std::unexpected(QStringLiteral("в %1 нет сведений о версии").arg(executablePath));
    const QString version = *product;
#else
    Q_UNUSED(executablePath)
    const QString suffix = QStringLiteral(VELTRANA_BUILD_SUFFIX);
    const QString version = QStringLiteral(VELTRANA_VERSION) + (suffix.isEmpty() ? QString() : u'+' + suffix);
#endif
    return version.left(version.indexOf(u'+'));
}
