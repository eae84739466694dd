#pragma once

// The launcher's self-update, one class over six sources:
//   update_service.cpp  settings, initialize and the run (checkAndUpdate, runUpdate, installedVersion,
//                       canReplaceFilesIn)
//   update_manifest.cpp the manifest (fetchManifest, builtInUpdatePublicKey, acceptRelease,
//                       expectedArchiveDigest, releaseSignedText); the release statement it carries is
//                       read and checked in release_statement.cpp
//   update_version.cpp  the version texts (versionParts, compareVersions, isNewerVersion, trimmedText)
//   update_download.cpp the archive's download (download)
//   update_unpack.cpp   the unpacking and the version file (extractInBackground, unpack,
//                       declaredUnpackedSize, getExtractedVersion)
//   update_script.cpp   the install and restart scripts (makeInstallScript, makeRestartScript,
//                       escapePowerShell)
//   update_elevated.cpp the install of a protected installation with administrator rights (applyElevated,
//                       elevatedArguments, elevatedRunOf); update_files.h holds what both runs write
// The pure text functions are public; the steps of the run are private and reached by the tests through
// tests/support/update_service_probe.h.

#include "platform/platform.h"
#include "update/release_statement.h"
#include "utils/build_settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>

class Sha256;

// One report of the update run: what it tells, and its text for the user. Whoever shows the run decides by
// the kind which reports to show; the text is only shown.
struct UpdateStage {
    enum class Kind {
        Busy,        // another run is under way; this one does nothing
        Versions,    // the installed version and the one the manifest names
        Downloading, // the archive's download begins
        Unpacking,   // the archive's unpacking begins
        Installing,  // the install script is about to start
        Expired,     // the manifest's signature is out of date: nothing is installed, start-up goes on
        Failed,      // a step failed (the manifest, the download, the unpacking, the hand-over); the run
                     // ends without an update
    };
    Kind kind;
    QString text;
};

// One report of the update download's progress.
struct UpdateProgress {
    qint64 received = 0; // body bytes received and handed to the file so far
    qint64 total = 0;    // the body length the response declares, 0 when it declares none
};

// The launcher's self-update. No instances; the in-flight flag is process-wide.
class UpdateService {
public:
    UpdateService() = delete;

    template <typename T> using Result = std::expected<T, QString>;
    using StageCallback = std::function<void(const UpdateStage &stage)>;
    using ProgressCallback = std::function<void(const UpdateProgress &progress)>;
    // Starts a program with administrator rights after asking the user (platform::startElevated).
    using ElevatedStart = std::function<std::expected<void, veltrana::platform::ElevationFailure>(
        const QString &program, const QStringList &arguments)>;

    static constexpr std::chrono::milliseconds kManifestTimeout{15000};
    static constexpr std::chrono::milliseconds kDownloadHeadTimeout{15000};
    static constexpr std::chrono::milliseconds kDownloadIdleTimeout{30000};
    static constexpr std::chrono::milliseconds kUnpackTimeout{180000};
    // How long the launcher waits for the install script to say that it runs.
    static constexpr std::chrono::milliseconds kScriptStartTimeout{10000};
    // How long the install with administrator rights waits for the launcher that asked for it to end.
    static constexpr std::chrono::milliseconds kLauncherExitTimeout{45000};
    // How long the install script waits for the launcher to end, and the restart script for the install
    // with administrator rights to end, before either gives up.
    static constexpr std::chrono::milliseconds kScriptLauncherExitTimeout{45000};
    static constexpr std::chrono::milliseconds kRestartTimeout{600000};
    // Room kept free on the installation's disk beyond what the update itself takes.
    static constexpr qint64 kFreeSpaceMargin = 64 * 1024 * 1024;
    // How often in a row the same release is handed to the install script before the launcher stops
    // trying it and starts with the build it has.
    static constexpr int kMaxInstallAttempts = 2;
    static constexpr std::chrono::milliseconds kScriptPollInterval{50};
    // An archive may unpack to at most this multiple of its own length, plus the allowance.
    static constexpr qint64 kUnpackRatioLimit = 32;
    static constexpr qint64 kUnpackAllowance = 64 * 1024 * 1024;

    // Production values by default; tests point them elsewhere and shorten the limits. Nothing outside
    // the code can.
    struct Settings {
        QUrl manifestUrl = buildsettings::updateManifestUrl();
        std::chrono::milliseconds manifestTimeout = kManifestTimeout;
        std::chrono::milliseconds downloadHeadTimeout = kDownloadHeadTimeout;
        std::chrono::milliseconds downloadIdleTimeout = kDownloadIdleTimeout;
        std::chrono::milliseconds unpackTimeout = kUnpackTimeout;
        std::chrono::milliseconds scriptStartTimeout = kScriptStartTimeout;
        std::chrono::milliseconds launcherExitTimeout = kLauncherExitTimeout;
        std::chrono::milliseconds scriptLauncherExitTimeout = kScriptLauncherExitTimeout;
        std::chrono::milliseconds restartTimeout = kRestartTimeout;
        qint64 freeSpaceMargin = kFreeSpaceMargin;
        // The launcher executable whose folder is brought up to date; empty: the running one.
        QString executablePath;
        // The raw 32-byte Ed25519 public key whose signature every manifest must carry; empty: the
        // manifest needs no signature. The build's own key by default.
        QByteArray updatePublicKey = builtInUpdatePublicKey();
        // The raw 32-byte Ed25519 key of the offline root (VELTRANA_ROOT_PUBLIC_KEY_FILE): with it, a
        // signed manifest is taken from whichever release key the root certified, updatePublicKey
        // only saying that a signature is needed; empty: updatePublicKey alone signs. The build's own
        // root by default.
        QByteArray rootPublicKey = buildsettings::rootPublicKey();
        // Where the update is downloaded and unpacked for an installation this user may not change;
        // empty: "VeltranaLauncher/update" in the user's local application data.
        QString userUpdateFolder;
        // How the installed launcher is started with administrator rights to install for such an
        // installation (applyElevated); empty where nothing can be started so, and such an installation
        // is then not updated.
        ElevatedStart startElevated = veltrana::platform::canStartElevated()
                                          ? ElevatedStart(veltrana::platform::startElevated)
                                          : ElevatedStart();
    };
    static Settings &settings();

    // Clears the in-flight flag before the first screen is shown. Cannot fail.
    static QCoro::Task<> initialize();

    static bool isUpdating() { return s_isUpdating; }

    // Runs the whole self-update once: fetches the manifest and, when it names a newer version,
    // downloads, unpacks and checks the archive, writes the install script and starts it in a hidden
    // PowerShell. True when the script has been started and the process must now end (the flag stays
    // set); false in every other case, each reported through onStage. A call while another runs is
    // refused at once. Progress records come only while the archive downloads.
    static QCoro::Task<bool> checkAndUpdate(StageCallback onStage, ProgressCallback onProgress);

    // The install of a protected installation. The launcher that found the update downloads it into the
    // user's own folder and starts the installed launcher with administrator rights and
    // elevatedArguments(); that one trusts nothing in the user's folder: it reads the manifest there
    // again and checks its signatures, its release statement and its version against the installed build,
    // copies the archive into the installation's own "update" folder (which only administrators may
    // change) without following a link and checks the copy's size and digest, unpacks and checks it there,
    // and writes and starts the install script there. Its notes and its log lie there too; the user's
    // folder keeps the download, the manifest, the restart script and the launcher's own notes.
    struct ElevatedRun {
        QString userFolder;     // the user's update folder: an absolute path
        QString id;             // names this run in the notes of both sides: a UUID without braces
        qint64 launcherPid = 0; // the launcher that asked; nothing is installed while it runs
    };
    // "--apply-update FOLDER --run ID --wait-for PID".
    static QStringList elevatedArguments(const ElevatedRun &run);
    // The run that the launcher's arguments ask for, exactly as elevatedArguments() writes them; nothing
    // for any other arguments.
    static std::optional<ElevatedRun> elevatedRunOf(const QStringList &arguments);
    // Installs as said above. True when the install script has been started and has taken its note; false
    // when anything failed, which the log in the installation's "update" folder says. Either way the run
    // ends by writing its id into "install.ended" there, unless the script took over, which writes it when
    // it ends.
    static QCoro::Task<bool> applyElevated(ElevatedRun run);

    // Version texts. The maximal runs of the ASCII digits 0-9, in order, each as a decimal number.
    static Result<QList<qint64>> versionParts(QStringView text);
    // -1, 0 or +1, the parts compared as numbers with missing trailing parts taken as 0.
    static Result<int> compareVersions(QStringView a, QStringView b);
    // True exactly when `candidate` is a later version than `current` (compareVersions > 0). Each of the
    // three fails when a digit run of either text does not fit a signed 64-bit integer.
    static Result<bool> isNewerVersion(QStringView candidate, QStringView current);

    // `text` without Unicode white space and byte-order marks (U+FEFF) at either end.
    static QString trimmedText(QStringView text);

    // What the manifest's "release_signature" signs: the version, a line feed, the digest in lower-case
    // hex, a line feed and the archive's length in decimal.
    static QByteArray releaseSignedText(const QString &version, const QByteArray &digest, qint64 size);

    // The install script's text for the launcher executable `exeName` (a file name), the version it
    // installs, the launcher's process id, the work folder and the installation folder. Paths inside it are
    // joined by the Windows rules when `separator` is "\" and as paths of this system otherwise (its own
    // separator, "/").
    // `updateFolder` holds the launcher's notes, the archive and the log; empty: "update" in the
    // installation folder. Replaced files are kept in "update/launcher_update_backup" in the installation
    // folder either way, on the same volume. With `startsLauncher` false the script starts no launcher
    // when it ends (an elevated script: the restart script does, without administrator rights). With a
    // `runId`, the script writes it into "install.ended" in the update folder when it ends, whatever it
    // ended with. It waits settings().scriptLauncherExitTimeout for the launcher to end.
    static QString makeInstallScript(const QString &exeName, const QString &version, qint64 pid,
                                     const QString &sourceFolder, const QString &targetFolder,
                                     QChar separator = QLatin1Char('\\'), const QString &updateFolder = {},
                                     bool startsLauncher = true, const QString &runId = {});
    // The script that starts the launcher `exeName` in `targetFolder` again, without administrator rights,
    // once the install with them has ended: it waits until "install.ended" in `installUpdateFolder` (the
    // installation's own update folder) names `runId` and the launcher `launcherPid` has ended, and starts
    // nothing when that launcher gave up its note "install.pending" in `userFolder` (the user's update
    // folder, which also holds its log), or once settings().restartTimeout has passed.
    static QString makeRestartScript(const QString &exeName, const QString &userFolder,
                                     const QString &installUpdateFolder, const QString &targetFolder,
                                     const QString &runId, qint64 launcherPid,
                                     QChar separator = QLatin1Char('\\'));
    // `text` made fit to stand between single quotes in PowerShell: every single quote doubled.
    static QString escapePowerShell(QStringView text);

private:
    friend struct UpdateServiceProbe;

    // The update manifest as validated: a non-empty version and an https address, and the archive's
    // digest, its length and their signatures as the manifest gives them (empty or -1 when it gives none).
    struct Manifest {
        QString version;
        QUrl url;
        QString sha256; // the archive's SHA-256 in hex
        // base64 Ed25519 signature of version + "\n" + the lower-case digest: what launchers before the
        // signed size check; this one checks releaseSignature.
        QString signature;
        qint64 size = -1; // the archive's length in bytes; -1 when the manifest gives none
        // base64 Ed25519 signature of releaseSignedText(): version, digest and size
        QString releaseSignature;
        // The release statement (release_statement.h): undefined when the manifest has none
        QJsonValue release;
        QJsonObject object; // the manifest as it was read
    };

    // The manifest that `object` gives; fails with a description when it lacks a version or an https
    // address, or its size is not a whole number of bytes.
    static Result<Manifest> readManifest(const QJsonObject &object);

    // The public key compiled into this build (VELTRANA_UPDATE_PUBLIC_KEY_FILE); empty when there is none.
    static QByteArray builtInUpdatePublicKey();
    // With a public key, whether the manifest's release statement lets this launcher take its release:
    // signed over the version, the digest and the size by that key (with a root key: by the release key
    // the root certified), not expired, and not older than a release taken before (then kept as the
    // newest taken). The key that signed it; empty, and nothing asked, in a build without a key.
    static release::Outcome<QByteArray> acceptRelease(const Manifest &manifest, const QByteArray &publicKey,
                                                      const QByteArray &rootKey,
                                                      release::Keeping keeping = release::Keeping::Serials);
    // The digest the downloaded archive must have: nothing when the manifest names none and the build
    // needs none. With a public key, the manifest must name a digest and a size and carry a valid
    // release signature of its version, that digest and that size. Fails with a description when the manifest
    // does not hold up.
    static Result<std::optional<QByteArray>> expectedArchiveDigest(const Manifest &manifest,
                                                                   const QByteArray &publicKey);
    static QCoro::Task<bool> runUpdate(StageCallback onStage, ProgressCallback onProgress);
    // The product version of the launcher executable up to its first "+": from its version information
    // on Windows, from the build's own version elsewhere.
    static Result<QString> installedVersion(const QString &executablePath);
    // True when this process may create and replace files in `folder`: a uniquely named file is made
    // there, written, renamed to a second unique name and removed. Nothing of it stays, whichever step
    // fails. The run asks before every download: a protected installation is updated only by an install
    // script started with administrator rights, and downloads nothing where none can be started.
    static bool canReplaceFilesIn(const QString &folder);

    // Fetches and validates the manifest. Every failure goes to onStage as a Failed stage and gives nothing.
    static QCoro::Task<std::optional<Manifest>> fetchManifest(StageCallback onStage);

    // Streams the archive at `url` into targetPath + ".part" and, once it is complete, renames that over
    // `targetPath`. Every failure goes to onStage as a Failed stage and gives false; no unfinished file
    // remains.
    // With `digest`, every byte written is also added to it, so the caller learns the archive's hash
    // without reading the file again.
    // With `expectedSize` (>= 0), an answer that declares another length fails at its head, and one that
    // brings more bytes stops as soon as they arrive.
    static QCoro::Task<bool> download(QUrl url, QString targetPath, StageCallback onStage,
                                      ProgressCallback onProgress, Sha256 *digest = nullptr,
                                      qint64 expectedSize = -1);

    struct UnpackFailure {
        bool timedOut = false;
        QString description;
    };
    // "Распаковка заняла больше 3 минут", the number from settings().unpackTimeout.
    static QString unpackTooLong();
    // Unpacks the archive into workFolder (made if missing) on a worker thread, entry by entry from the
    // file to disk: "\" in names read as "/", folders made as needed, every CRC-32 checked, entries that
    // would land outside the work folder skipped, links kept only where they stay inside. On any failure
    // nothing of the archive is left in the work folder. Waits at most `limit` (-1: no limit); a worker
    // still running then is left to finish on its own, and its outcome is ignored.
    //
    // With `maxUnpackedBytes` (>= 0), an archive whose entries would unpack to more than that many bytes in
    // all is refused before anything is written, and the unpacking stops as soon as more than that has
    // been written (entries that lie about their size). When the limit passes, the worker is told to stop
    // and takes back what it wrote.
    static QCoro::Task<std::expected<void, UnpackFailure>>
    extractInBackground(QString archivePath, QString workFolder,
                        std::chrono::milliseconds limit = std::chrono::milliseconds{-1},
                        qint64 maxUnpackedBytes = -1);
    // What the worker does, on the calling thread. `cancel`, when given, is read between pieces of work:
    // once it is true the unpacking fails and takes back what it wrote.
    static Result<void> unpack(const QString &archivePath, const QString &workFolder,
                               qint64 maxUnpackedBytes = -1, const std::atomic<bool> *cancel = nullptr);
    // The sum of the unpacked sizes that the archive's entries declare. Fails when it cannot be read.
    static Result<qint64> declaredUnpackedSize(const QString &archivePath);
    // The trimmed text of "version.txt" in the work folder; nothing when it is missing or blank. Fails
    // when it cannot be read or is not UTF-8.
    static QCoro::Task<Result<std::optional<QString>>> getExtractedVersion(QString workFolder);

    // Unpacks the archive into `workFolder` (emptied first) as extractInBackground does, within the limits
    // of the run (a multiple of the archive's length; room on the disk of `workFolder` for the build twice),
    // and checks what it unpacked: its "version.txt", when it has one, names `version`, and it holds the
    // launcher `exeName`.
    static QCoro::Task<std::expected<void, UnpackFailure>> unpackRelease(QString archive, QString workFolder,
                                                                         QString version, QString exeName);

    // Starts PowerShell hidden on the install script at `script`, whose note "install.pending" in
    // `updateFolder` is written already, and waits until the script has taken it ("install.started").
    // Whichever of the two gets to the note first decides: a script that finds it gone ends without
    // touching the installation. Fails with a description, the note given up.
    static QCoro::Task<Result<void>> startScript(QString powerShell, QString script, QString updateFolder);

    static inline bool s_isUpdating = false;
};
