#pragma once

#include "game/folder_check.h"
#include "game/game_files.h"
#include "game/game_manifest.h"
#include "net/https_client.h"
#include "utils/build_settings.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqml.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;
namespace game {
class Fetcher;
}

// Installs the game into the install folder from the update host, brings it up to date by downloading
// only the files that differ from the signed manifest, checks and repairs it, and continues an
// installation that was paused or cut off by the end of the launcher. One for the whole process.
//
// Files are fetched a few at once, each into the launcher's own folder inside the install folder
// (".veltrana/downloads", named by its digest), checked against its digest and only then moved into
// place, so the game never finds a damaged file where it expects a good one. Receiving, writing and
// hashing run on the fetcher's threads, one kept-alive connection each (game_fetcher.h).
// ".veltrana/installed.json" records the release installed and every file's digest.
class GameInstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed FINAL)
    Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY changed FINAL)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY changed FINAL)
    Q_PROPERTY(double bytesToDownload READ bytesToDownloadValue NOTIFY changed FINAL)
    Q_PROPERTY(double bytesDone READ bytesDoneValue NOTIFY progressChanged FINAL)
    Q_PROPERTY(double bytesTotal READ bytesTotalValue NOTIFY progressChanged FINAL)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond NOTIFY progressChanged FINAL)
    Q_PROPERTY(double secondsLeft READ secondsLeft NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY changed FINAL)
    Q_PROPERTY(QString playBlockedReason READ playBlockedReason NOTIFY changed FINAL)
    Q_PROPERTY(QString changeBlockedReason READ changeBlockedReason NOTIFY changed FINAL)
    Q_PROPERTY(QString notice READ notice NOTIFY changed FINAL)

public:
    enum class Phase {
        Unknown,     // not looked at yet, or no install folder chosen
        Checking,    // reading the manifest and the install folder
        Unavailable, // the manifest could not be had or did not hold up (message says why)
        Missing,     // no game in the install folder
        Outdated,    // the install folder differs from the manifest
        Ready,       // the game matches the manifest
        Downloading, // files are being fetched
        Paused,      // an installation stopped half-way that may continue
        Verifying,   // every file is being hashed
        Failed,      // the last installation failed (message says why); it may be started again
    };
    Q_ENUM(Phase)

    // Production values by default; tests change them.
    struct Settings {
        // The game manifest: the one beside the launcher's update manifest.
        QUrl manifestUrl = game::manifestUrl(buildsettings::updateManifestUrl());
        // The raw Ed25519 key whose signature the manifest must carry (empty: none needed): the key of
        // the launcher's own releases.
        QByteArray publicKey = buildsettings::releasePublicKey();
        // The offline root's key that certifies the release keys (empty: publicKey alone signs), as for
        // the launcher's own releases.
        QByteArray rootPublicKey = buildsettings::rootPublicKey();
        // The install folder; empty: the one the player chose.
        QString installFolder;
        int connections = 4;
        int hashThreads = 0; // 0: one per core
        std::chrono::milliseconds headTimeout{15000};
        std::chrono::milliseconds idleTimeout{30000};
        // Room kept free on the disk beyond the files themselves.
        qint64 freeSpaceMargin = 64 * 1024 * 1024;
        // The bytes free on the disk of a folder (-1: not known).
        std::function<qint64(const QString &)> freeSpace = game::freeSpace;
    };
    static Settings &settings();
    static QUrl manifestUrl();
    static QByteArray publicKey();
    // The launcher's own; tests make their own.
    static GameInstaller &instance();
    explicit GameInstaller(QObject *parent = nullptr);
    ~GameInstaller() override;
    static GameInstaller *create(QQmlEngine *, QJSEngine *);

    Phase phase() const { return m_phase; }
    // A refresh, an installation, a check or a fetch of the release runs.
    bool isBusy() const { return m_busy; }
    QString installedVersion() const { return m_state.version; }
    QString availableVersion() const { return m_manifest ? m_manifest->version : QString(); }
    // The release the host offers, as last fetched; nothing before the manifest has been fetched or
    // when the last fetch failed.
    const std::optional<game::Manifest> &release() const { return m_manifest; }
    qint64 bytesToDownload() const { return m_bytesToDownload; }
    // While files are fetched or paused, the bytes of the release's whole download done so far and in
    // all: counted alike before and after a pause and at the next start (what is in place and what waits
    // in unfinished downloads is done). While every file is checked, the bytes hashed so far and those to
    // hash (0 until the check has looked at the folder).
    qint64 bytesDone() const { return m_bytesDone; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    double bytesPerSecond() const { return m_bytesPerSecond; }
    double secondsLeft() const;
    QString message() const { return m_message; }
    // Why the release the host offers was not taken, in one line, when it is stale (out of date, or older
    // than one taken before); empty otherwise. The game as installed stays playable.
    QString notice() const { return m_notice; }
    // Empty while the game may be started; otherwise why not, in a few words: while the game runs
    // (GameClient), while it is looked at, missing, being installed, checked or paused, after a failed
    // installation, and while neither a manifest nor the game's executable is there. An outdated game
    // may be played.
    QString playBlockedReason() const;
    // Empty while the game's files may be installed, updated or checked; kCloseGame while the game runs.
    // install() and verify() do nothing meanwhile.
    QString changeBlockedReason() const;
    static inline const QString kCloseGame = QStringLiteral("Закройте игру, чтобы изменить её файлы");
    // Looks again whether the game's executable is there, while no manifest tells what the game is
    // (the phases Unknown and Unavailable): Play waits for it then.
    void lookForExecutable();
    // Whether the game's executable at `path` is the one the signed manifest of the installed release
    // lists (the kept one; the one fetched while the folder matches it): its digest, as size and time
    // tell nothing of a file put in its place. kGameChanged when not. Not checked when the manifest
    // does not list it or there is none to go by.
    QCoro::Task<game::Result<void>> checkExecutable(QString path);
    static inline const QString kGameChanged =
        QStringLiteral("Файл игры изменён. Проверьте файлы игры в настройках.");
    static inline const QString kFolderNotWritable =
        QStringLiteral("В папку установки нельзя записывать файлы. Выберите другую в настройках.");
    // How many files the last installation or check fetched.
    int filesFetched() const { return m_filesFetched; }

    // Looks at the manifest and the install folder.
    QCoro::Task<> refresh();
    // Fetches the manifest alone, before any folder is chosen, so that release() tells the size of the
    // game's download; the phase stays as it is. Not while the installer is busy; a refresh asked for
    // meanwhile follows it.
    QCoro::Task<> fetchRelease();
    void startFetchingRelease();
    // Asks the host whether the release changed since its manifest was read (If-None-Match with the
    // ETag of its answer; from a host that gives none, the same bytes again count as no change) and only
    // when it did checks the new manifest and compares the install folder with it as refresh() does,
    // without showing a check meanwhile: a newer release is offered as at the start. While no manifest
    // was taken (it could not be had, or did not hold up) the whole of it is read again. Nothing while
    // the installer is busy or has no folder, nor when a refresh or an installation began meanwhile; a
    // failed request changes nothing. A look while another runs is dropped.
    QCoro::Task<> lookForRelease();
    // Installs, updates, or continues a paused installation; ends when it ends or stops.
    QCoro::Task<> install();
    // Hashes every file against the manifest and fetches those that differ.
    QCoro::Task<> verify();

    Q_INVOKABLE void startRefresh();
    Q_INVOKABLE void startLookForRelease();
    Q_INVOKABLE void startInstall();
    Q_INVOKABLE void startVerify();
    // Stops the transfer and keeps what came so far; startInstall continues it.
    Q_INVOKABLE void pause();
    // Stops the transfer and throws away the unfinished files.
    Q_INVOKABLE void cancel();
    // The player chose another install folder: whatever runs stops (a download as pause() stops it, so
    // going back to the folder continues it), then the folder chosen now is looked at.
    void lookAtFolder();

    // The game the launcher started is running, or has ended. While it runs, and the player has not
    // turned it off in the settings (DownloadPreferences::pauseWhilePlaying), a download of the game's
    // files pauses by itself as pause() pauses it ("Пауза: идёт игра"), one under way as well as one that
    // begins meanwhile, and continues once the game has ended. Continued by the player (startInstall)
    // while the game runs, it goes on beside that game. The same state again changes nothing.
    void setGameRunning(bool running);
    bool isGameRunning() const { return m_gameRunning; }
    // The player saved other download choices: a pause for the game follows the new one at once.
    void downloadChoicesChanged();
    static inline const QString kPausedForGame = QStringLiteral("Пауза: идёт игра");

signals:
    void changed();
    void progressChanged();
    // Once per installation, check or refresh that ended; `ok` false when it failed.
    void finished(bool ok);

private:
    double bytesToDownloadValue() const { return double(m_bytesToDownload); }
    double bytesDoneValue() const { return double(m_bytesDone); }
    double bytesTotalValue() const { return double(m_bytesTotal); }

    enum class Stop { None, Pause, Cancel };
    struct Plan {
        QList<qsizetype> fetch; // manifest indices to download
        qint64 bytes = 0;
    };
    QCoro::Task<game::Result<game::Manifest>> fetchManifest();
    // The manifest's answer at `url`; with a `tag`, asked for only if it changed since the answer that
    // carried it: nothing when the host says it has not (304).
    static QCoro::Task<game::Result<std::optional<https::Response>>> requestManifest(QUrl url,
                                                                                     QByteArray tag);
    // The manifest of `answer` from m_manifestUrl, once its signature and release statement beside it
    // hold up; its bytes and tag are kept as the manifest read last.
    QCoro::Task<game::Result<game::Manifest>> acceptManifest(https::Response answer);
    // What refresh() and lookForRelease() do with the manifest read: the install folder compared with it
    // and the phase that follows.
    QCoro::Task<> takeManifest(game::Result<game::Manifest> manifest);
    QCoro::Task<std::optional<QString>> chooseFolder();
    QCoro::Task<std::optional<Plan>> plan(bool hashAll);
    QCoro::Task<bool> apply(Plan plan);
    QCoro::Task<game::Result<void>> fetchFile(qsizetype index);
    QCoro::Task<> fetchWorker(std::shared_ptr<std::deque<qsizetype>> queue);
    // Moves the checked download `downloaded` into its place under `root`; what is then known of the file.
    static game::Result<std::optional<game::KnownFile>> placeFile(const QString &root, const game::File &file,
                                                                  const QString &downloaded);
    // Removes the files that the kept signed manifest lists and `manifest` does not, each only as it was
    // installed; the first failure, empty when none.
    static QString removeDropped(const QString &root, const game::Manifest &manifest, const QByteArray &key);
    // Keeps the manifest fetched last, which the install folder now matches (game::keepManifest).
    void keepManifest();
    void setPhase(Phase phase, const QString &message = {});
    void settle(const Plan &plan);
    // Of the files `plan` fetches, the bytes already in their unfinished downloads.
    qint64 waitingBytes(const Plan &plan) const;
    // The progress of the release's whole download (bytesDone, bytesTotal) before `plan` is fetched, with
    // `waiting` of it in unfinished downloads.
    void countDone(const Plan &plan, qint64 waiting);
    // The bytes done while files are fetched: those in place before, those that waited, those received.
    qint64 downloadedSoFar() const;
    void sampleSpeed();
    void followCheck();
    // The record written at once; while files are fetched it is written on the writer's thread instead,
    // so that the disk's waits (the write reaches the disk before it replaces the old record) stay off
    // the window's thread: awaited where the next step depends on it, or in the background at a tick.
    void saveStateNow();
    QCoro::Task<> saveState();
    void saveStateSoon();
    QFuture<game::Result<void>> startSaving();
    // The end of what kept the installer busy; the folder is looked at anew when it changed meanwhile.
    void becomeIdle();
    // Whether the game's executable is in the install folder, as far as can be told: a preference store
    // that cannot be read counts as yes, and the start says why it fails.
    bool executableFound() const;
    void setChanging(bool changing);
    // Whether a download pauses for the game now: it runs and the player wants that.
    bool pausesForGame() const;
    // Pauses a download under way for the game, or continues one paused for it, as the game and the
    // player's choice now say; `pauseRunning` false leaves a download under way alone.
    void followGame(bool pauseRunning);

    Phase m_phase = Phase::Unknown;
    QString m_message;
    QString m_notice;
    QString m_root;
    std::optional<game::Manifest> m_manifest;
    QUrl m_manifestUrl;            // where m_manifest came from; its files are beside it
    QByteArray m_fetchedManifest;  // m_manifest's bytes as they came
    QByteArray m_fetchedSignature; // and its signature, empty when none was asked for
    QByteArray m_manifestTag;      // and the ETag of its answer, empty when it had none
    quint64 m_manifestsRead = 0;   // counts the manifests read, so that a look that took longer drops its own
    bool m_looking = false;        // lookForRelease() runs
    game::InstallState m_state;
    bool m_busy = false;
    bool m_changing = false;        // an installation or a check will change files: no start meanwhile
    bool m_executableFound = false; // as last looked at, for the phases without a manifest
    bool m_lookAgain = false;       // the folder changed while the installer was busy
    bool m_fetchingRelease = false; // busy with fetchRelease alone
    bool m_gameRunning = false;
    bool m_heldForGame = false; // the download was paused for the game and continues after it
    bool m_besideGame = false;  // the player continued it while the game runs: it goes on
    Stop m_stop = Stop::None;
    QString m_failure; // the first failure of the running installation
    int m_filesFetched = 0;
    qint64 m_bytesToDownload = 0;
    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = 0;
    double m_bytesPerSecond = 0;
    QTimer m_ticker; // progress, the speed and the record while files are fetched or checked
    QElapsedTimer m_clock;
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, bytes done) over the last seconds
    bool m_stateDirty = false;
    QThreadPool m_writer;                 // one thread: the record's writes while files are fetched, in order
    QFuture<game::Result<void>> m_saving; // the last of them
    std::unique_ptr<game::Fetcher> m_fetcher; // while files are fetched
    std::unique_ptr<QLockFile> m_lock;        // the install folder's, while a release is applied
    qint64 m_bytesBefore = 0; // of the release's whole download, what was in place before this run
    qint64 m_bytesKept = 0;   // of the files fetched, what waited in unfinished downloads before
    std::atomic<bool> m_cancelHash = false;
    game::CheckProgress m_checkProgress; // of the check under way
};

// GameInstaller in QML, as the singleton GameInstall: instance(). Declared apart because QML makes a
// singleton of its own from a class it can construct, and tests construct installers of their own.
struct GameInstallerForeign {
    Q_GADGET
    QML_FOREIGN(GameInstaller)
    QML_NAMED_ELEMENT(GameInstall)
    QML_SINGLETON

public:
    static GameInstaller *create(QQmlEngine *engine, QJSEngine *js) {
        return GameInstaller::create(engine, js);
    }
};
