/*
 * Checks the installed game against a downloaded manifest, fetches the files that differ and puts
 * them in place. refresh() loads the manifest and settles the phase; install() and verify() make a
 * fresh plan() and hand it to apply(), which starts several fetchWorker() coroutines over one
 * queue. A fetched file streams through a FileSink into a part file, has its digest compared and
 * is then moved to its target by placeFile(). m_busy keeps a second operation from starting, while
 * m_stop and m_failure tell running workers to end. m_state.installing is saved before the first
 * download and cleared on success, so an interrupted installation is recognised at the next
 * refresh().
 */
#include "game_installer.h"

#include "https_client.h"
#include "update_service.h"
#include "utils/error_text.h"
#include "utils/session_manager.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QQmlEngine>
#include <QStorageInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

using game::Result;

// Serves both as the size network data is gathered to before a write and as the read buffer when
// an existing part is hashed.
constexpr qint64 kWriteSize = 1024 * 1024;
// The most of a file's data waiting for its writer before the network side waits for it.
constexpr qint64 kMostQueued = 16 * 1024 * 1024;
constexpr std::chrono::milliseconds kTick{250};
// At one sample per kTick this spans about twelve intervals: long enough to smooth bursts, short
// enough to follow a change of speed.
constexpr qint64 kSpeedWindowMs = 3000;

// Going through UTF-16 fixes the source encoding, so Cyrillic folder names do not depend on how
// the platform reads narrow strings.
fs::path fsPath(const QString &path) {
    return fs::path(path.toStdU16String());
}

const QString kDiskFull = QStringLiteral("Недостаточно места на диске");

// A used-up quota and a file over the size limit count as a full disk too. EDQUOT is not defined
// on every platform, hence the guard around it.
bool isDiskFull(int code) {
#ifdef EDQUOT
    if (code == EDQUOT)
        return true;
#endif
    return code == ENOSPC || code == EFBIG;
}

// One downloading file's data on its way to disk: written and hashed on a worker thread, piece after
// piece in order, while the window's thread goes on receiving.
class FileSink {
public:
    explicit FileSink(QThreadPool *pool) : m_pool(pool), m_shared(std::make_shared<Shared>()) {}
    // Blocks until the queued steps have run, so no worker is still writing the part file once the
    // sink is gone.
    ~FileSink() { m_tail.waitForFinished(); }

    // Opens `path`, keeping its first `keep` bytes (hashed first) and dropping the rest.
    void open(const QString &path, qint64 keep) {
        // Reading the kept bytes for the hash also leaves the file position at `keep`, where the
        // first add() must continue. With keep at 2.5 MiB the loop reads 1, 1 and 0.5 MiB.
        then([keep, path](Shared &shared) {
            shared.file.setFileName(path);
            // ReadWrite does not truncate, which is what lets the kept bytes survive the opening.
            if (!shared.file.open(QIODevice::ReadWrite) || !shared.file.resize(keep) || !shared.file.seek(0))
                return shared.fail(shared.file);
            const auto buffer = std::make_unique<char[]>(kWriteSize);
            for (qint64 left = keep; left > 0;) {
                const qint64 read = shared.file.read(buffer.get(), std::min(left, kWriteSize));
                // Zero means the file ended before `keep` bytes were read; taking it as a failure
                // also keeps the loop from running forever.
                if (read <= 0)
                    return shared.fail(shared.file);
                shared.hash.add(buffer.get(), read);
                left -= read;
            }
        });
    }

    void add(QByteArray bytes) {
        // Taken before the move into the lambda empties `bytes`.
        const qint64 size = bytes.size();
        // Counted before the step is queued and taken off when the step starts, so this is data
        // still waiting, without the piece being written. With pieces of 1 MiB the wait below
        // begins at the seventeenth, and it blocks the calling thread instead of suspending a
        // coroutine.
        m_shared->queued.fetch_add(size);
        then([bytes = std::move(bytes)](Shared &shared) {
            shared.queued.fetch_sub(bytes.size());
            if (shared.file.write(bytes) != bytes.size())
                return shared.fail(shared.file);
            shared.hash.add(bytes);
        });
        // Bounded memory: a disk slower than the network holds the transfer back.
        if (m_shared->queued.load() > kMostQueued)
            m_tail.waitForFinished();
    }

    // Waits for the writes and closes the file: true when all went well, and then digest() is its digest.
    QCoro::Task<bool> finish() {
        // Queued like a write, so it runs after the last piece. QFile buffers, so a full disk may
        // show up only at this flush; the digest is set only once that has succeeded.
        then([](Shared &state) {
            if (!state.file.flush())
                return state.fail(state.file);
            state.file.close();
            state.digest = state.hash.result();
        });
        co_await m_tail;
        // Read after the last step has ended, so no worker can be changing the text at the same
        // time.
        co_return m_shared->error.isEmpty();
    }
    QByteArray digest() const { return m_shared->digest; }
    QString error() const { return m_shared->error; }

    // For a transfer that is given up: pieces already queued are still written first, which keeps
    // them for a later resume, and no digest is made.
    QCoro::Task<> close() {
        then([](Shared &shared) { shared.file.close(); });
        co_await m_tail;
    }

private:
    // Steps run one after another, so the plain fields need no lock as long as the owner reads
    // them after waiting for m_tail.
    struct Shared {
        QFile file;
        game::Sha256 hash;
        QByteArray digest;
        QString error; // the first failure; nothing runs after it
        // Changed by add() on the caller's thread while a worker takes pieces off, hence atomic.
        std::atomic<qint64> queued = 0;
        void fail(const QFile &which) {
            const int code = errno; // what the failed call left, where the system keeps it there
            if (error.isEmpty())
                error = isDiskFull(code)
                            ? kDiskFull
                            : QStringLiteral("не удалось записать файл %1").arg(which.fileName());
        }
    };

    // Chains the step to the previous one, so a file's steps keep their order even on a pool of
    // several threads, and waiting for m_tail waits for them all. The captured pointer keeps
    // Shared alive while a step needs it. After a failure the remaining steps still run through
    // the chain but do nothing.
    template <typename Work> void then(Work work) {
        auto shared = m_shared;
        m_tail = m_tail.then(m_pool, [shared, work = std::move(work)]() mutable {
            if (shared->error.isEmpty())
                work(*shared);
        });
    }

    QThreadPool *m_pool;
    std::shared_ptr<Shared> m_shared;
    // Finished from the start, so the first then() has something to follow and waiting on an
    // unused sink returns at once.
    QFuture<void> m_tail = QtFuture::makeReadyFuture();
};

// "bytes START-END/SIZE" starting at `start`.
bool rangeStartsAt(const QByteArray &contentRange, qint64 start) {
    // The closing '-' makes the number match whole: for start 100, "bytes 100-999/1000" passes and
    // "bytes 1000-1999/2000" does not.
    return contentRange.trimmed().startsWith("bytes " + QByteArray::number(start) + '-');
}

// Counts in units of 1024 * 1024 bytes: 1572864 gives 1.5.
QString sizeText(qint64 bytes) {
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" МБ");
}

} // namespace

GameInstaller::Settings &GameInstaller::settings() {
    static Settings value;
    return value;
}

QUrl GameInstaller::manifestUrl() {
    return settings().manifestUrl.value_or(game::manifestUrl(UpdateService::settings().manifestUrl));
}

// An empty key makes fetchManifest() go without the signature request.
QByteArray GameInstaller::publicKey() {
    return settings().publicKey.value_or(UpdateService::settings().updatePublicKey);
}

GameInstaller &GameInstaller::instance() {
    static GameInstaller *installer = new GameInstaller; // lives as long as the process
    return *installer;
}

GameInstaller *GameInstaller::create(QQmlEngine *, QJSEngine *) {
    GameInstaller *installer = &instance();
    // Without this the QML engine would take ownership of the object it gets from create() and
    // delete the process-wide instance along with itself.
    QQmlEngine::setObjectOwnership(installer, QQmlEngine::CppOwnership);
    return installer;
}

GameInstaller::GameInstaller(QObject *parent) : QObject(parent), m_pool(std::make_unique<QThreadPool>()) {
    // A file's steps never run in parallel with each other, so one thread per connection is
    // enough. Read once, at construction, whereas apply() reads the number of connections at each
    // run.
    m_pool->setMaxThreadCount(std::max(2, settings().connections));
    m_ticker.setInterval(kTick);
    // Runs during apply()'s downloads. Files placed within one tick share a single save of the
    // state instead of causing one each.
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        sampleSpeed();
        if (m_stateDirty)
            saveStateNow();
    });
}

GameInstaller::~GameInstaller() = default;

// -1 stands for unknown, while nothing is arriving. With 30 MiB left at 10 MiB per second the
// answer is 3.
double GameInstaller::secondsLeft() const {
    if (m_bytesPerSecond <= 0)
        return -1;
    return double(std::max<qint64>(0, m_bytesTotal - m_bytesDone)) / m_bytesPerSecond;
}

// An empty answer means the game may be started. An outdated game or an unreachable manifest does
// not block it, but an unfinished installation does, because files of two releases may then lie
// side by side.
QString GameInstaller::playBlockedReason() const {
    switch (m_phase) {
    case Phase::Missing:
        return QStringLiteral("Игра не установлена");
    case Phase::Downloading:
    case Phase::Verifying:
        return QStringLiteral("Игра обновляется");
    case Phase::Checking:
        return m_state.installing.isEmpty() ? QString() : QStringLiteral("Установка не завершена");
    default:
        return m_state.installing.isEmpty() ? QString() : QStringLiteral("Установка не завершена");
    }
}

void GameInstaller::setPhase(Phase phase, const QString &message) {
    m_phase = phase;
    m_message = message;
    emit changed();
}

// `self` is a parameter and not a capture: the coroutine keeps its parameters in its own frame,
// while captures would die with the temporary lambda at the first suspension. QCoro tasks start at
// once and go on after the returned Task is dropped. The two starters below work the same way.
void GameInstaller::startRefresh() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->refresh(); }(this);
}

void GameInstaller::startInstall() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->install(); }(this);
}

void GameInstaller::startVerify() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->verify(); }(this);
}

// Only sets the request; the workers notice it at their next chunk, and apply() changes the phase
// to Paused after they have ended.
void GameInstaller::pause() {
    if (m_busy && m_phase == Phase::Downloading)
        m_stop = Stop::Pause;
}

// With nothing running, a paused or failed installation loses its part files and is looked at
// afresh. Otherwise both flags are raised, since the work under way may be a download, which
// watches m_stop, or a file check, which watches m_cancelHash.
void GameInstaller::cancel() {
    if (!m_busy) {
        if (m_phase == Phase::Paused || m_phase == Phase::Failed) {
            QDir(game::partsFolder(m_root)).removeRecursively();
            startRefresh();
        }
        return;
    }
    m_stop = Stop::Cancel;
    m_cancelHash = true;
}

QCoro::Task<std::optional<QString>> GameInstaller::chooseFolder() {
    // A copy: GCC 12 moves out of an lvalue given to co_return.
    if (const QString folder = settings().installFolder; !folder.isEmpty())
        co_return std::optional<QString>(folder);
    const auto folder = co_await SessionManager::loadGameInstallDirectory();
    // Covers a failed load, no stored folder and an empty one alike.
    if (!folder || !*folder || (*folder)->isEmpty())
        co_return std::nullopt;
    co_return **folder;
}

QCoro::Task<Result<game::Manifest>> GameInstaller::fetchManifest() {
    const QUrl url = manifestUrl();
    // Kept because fetchFile() derives the addresses of the game's files from it.
    m_manifestUrl = url;
    if (!url.isValid() || url.isEmpty())
        co_return std::unexpected(QStringLiteral("адрес манифеста игры не задан"));
    https::Request request;
    request.url = url;
    request.timeout = settings().headTimeout;
    request.maxBodySize = game::kMaxManifestSize;
    const auto answer = co_await https::exchange(request);
    if (!answer)
        co_return std::unexpected(QStringLiteral("манифест игры недоступен: ") +
                                  errortext::network(answer.error(), settings().headTimeout));
    if (answer->status != 200)
        co_return std::unexpected(QStringLiteral("манифест игры недоступен: HTTP %1").arg(answer->status));
    // The signature is checked over the bytes as received and before parsing, so with a key set an
    // unsigned manifest never reaches the parser.
    if (const QByteArray key = publicKey(); !key.isEmpty()) {
        https::Request signatureRequest;
        signatureRequest.url = game::signatureUrl(url);
        signatureRequest.timeout = settings().headTimeout;
        signatureRequest.maxBodySize = 4096;
        const auto signature = co_await https::exchange(signatureRequest);
        if (!signature)
            co_return std::unexpected(QStringLiteral("подпись манифеста игры недоступна: ") +
                                      errortext::network(signature.error(), settings().headTimeout));
        if (signature->status != 200)
            co_return std::unexpected(QStringLiteral("манифест игры не подписан"));
        if (const auto verified = game::verifySignature(answer->body, signature->body, key); !verified)
            co_return std::unexpected(verified.error());
    }
    co_return game::parseManifest(answer->body);
}

QCoro::Task<> GameInstaller::refresh() {
    if (m_busy)
        co_return;
    m_busy = true;
    // Lowers the flag on every way out, including each early co_return.
    const auto idle = qScopeGuard([this] { m_busy = false; });
    setPhase(Phase::Checking);
    const auto folder = co_await chooseFolder();
    if (!folder) {
        setPhase(Phase::Unknown);
        emit finished(false);
        co_return;
    }
    m_root = *folder;
    m_state = game::loadState(m_root);
    auto manifest = co_await fetchManifest();
    if (!manifest) {
        // With the old manifest dropped, install() has to refresh first and cannot work from a
        // stale list.
        m_manifest.reset();
        setPhase(Phase::Unavailable, manifest.error());
        emit finished(false);
        co_return;
    }
    m_manifest = std::move(*manifest);
    const auto found = co_await plan(false);
    if (!found) {
        setPhase(Phase::Unavailable, m_failure);
        emit finished(false);
        co_return;
    }
    settle(*found);
    emit finished(true);
}

// The order of the tests matters: an unfinished installation is Paused even when no file differs.
// Missing needs both no recorded version and every file to fetch; with 200 files listed and 199 to
// fetch, the result is Outdated.
void GameInstaller::settle(const Plan &plan) {
    m_bytesToDownload = plan.bytes;
    if (!m_state.installing.isEmpty())
        return setPhase(Phase::Paused, QStringLiteral("Установка прервана"));
    if (plan.fetch.isEmpty())
        return setPhase(Phase::Ready);
    if (m_state.version.isEmpty() && plan.fetch.size() == m_manifest->files.size())
        return setPhase(Phase::Missing);
    setPhase(Phase::Outdated);
}

// Finds the files to fetch and their total size on a worker thread. Matching files have their
// record in m_state refreshed, in memory only. Returns nothing, with the reason in m_failure, when
// the check was interrupted. m_manifest must be set.
QCoro::Task<std::optional<GameInstaller::Plan>> GameInstaller::plan(bool hashAll) {
    m_cancelHash = false;
    // Named before the wait: GCC 12 destroys a lambda's copies twice when they are made inside a
    // co_await expression.
    struct Job {
        // Copies, so the worker thread does not touch the installer's own members while it checks.
        game::Manifest manifest;
        game::InstallState state;
        QString root;
        bool hashAll;
        int threads;
        // Points at m_cancelHash itself, not a copy, so that cancel() can reach a check already
        // running.
        std::atomic<bool> *cancel;
    };
    const auto job = std::make_shared<Job>(Job{
        *m_manifest, m_state, m_root, hashAll,
        settings().hashThreads > 0 ? settings().hashThreads : QThread::idealThreadCount(), &m_cancelHash});
    QFuture<std::optional<QList<game::FileCheck>>> checking = QtConcurrent::run([job] {
        return game::checkFiles(job->root, job->manifest, job->state, job->hashAll, job->threads,
                                job->cancel);
    });
    const auto checks = co_await checking;
    if (!checks) {
        m_failure = QStringLiteral("проверка прервана");
        co_return std::nullopt;
    }
    Plan plan;
    for (const game::FileCheck &check : *checks) {
        // The index is still good after the wait: refresh() is what replaces m_manifest, and
        // m_busy keeps another one out.
        const game::File &file = m_manifest->files[check.index];
        if (check.matches) {
            m_state.files.insert(file.path, *check.seen);
            continue;
        }
        plan.fetch.append(check.index);
        plan.bytes += file.size;
    }
    co_return plan;
}

QCoro::Task<> GameInstaller::install() {
    if (m_busy)
        co_return;
    if (!m_manifest || m_root.isEmpty()) {
        // Must come before m_busy is raised, since refresh() returns at once when it is set.
        co_await refresh();
        if (!m_manifest)
            co_return;
    }
    m_busy = true;
    const auto idle = qScopeGuard([this] { m_busy = false; });
    setPhase(Phase::Checking);
    // Planned again even right after a refresh, because the files on disk may have changed since.
    const auto found = co_await plan(false);
    if (!found) {
        setPhase(Phase::Failed, m_failure);
        emit finished(false);
        co_return;
    }
    const bool ok = co_await apply(*found);
    emit finished(ok);
}

QCoro::Task<> GameInstaller::verify() {
    if (m_busy)
        co_return;
    co_await refresh();
    if (!m_manifest)
        co_return;
    m_busy = true;
    const auto idle = qScopeGuard([this] { m_busy = false; });
    setPhase(Phase::Verifying);
    // Passes hashAll as true, unlike the plans made by refresh() and install().
    const auto found = co_await plan(true);
    if (!found) {
        co_await refresh();
        co_return;
    }
    if (found->fetch.isEmpty()) {
        setPhase(Phase::Ready, QStringLiteral("Файлы игры в порядке"));
        emit finished(true);
        co_return;
    }
    const bool ok = co_await apply(*found);
    // apply() has already set Ready; this repeats it to add the number of files repaired.
    if (ok)
        setPhase(Phase::Ready, QStringLiteral("Исправлено файлов: %1").arg(found->fetch.size()));
    emit finished(ok);
}

// Carries out a plan while the caller holds m_busy. True means the files are in place and the new
// version is recorded. On false the phase already tells why: cancelled, paused or failed.
QCoro::Task<bool> GameInstaller::apply(Plan plan) {
    m_stop = Stop::None;
    m_failure.clear();
    m_filesFetched = 0;
    m_bytesTotal = plan.bytes;
    m_bytesDone = 0;
    m_bytesPerSecond = 0;
    m_samples.clear();

    if (!plan.fetch.isEmpty()) {
        // The whole of what is fetched, less what waits already, must fit with room to spare.
        qint64 waiting = 0;
        for (const qsizetype index : std::as_const(plan.fetch))
            waiting += std::max<qint64>(
                0, QFileInfo(game::partPath(m_root, m_manifest->files[index].sha256)).size());
        // Created first so that the folder exists when its volume is looked up.
        QDir().mkpath(m_root);
        const QStorageInfo disk(m_root);
        // A plan of 500 MiB with 200 MiB already in part files and a margin of 100 MiB needs 400
        // MiB free. When the volume cannot tell its free space, the test below lets the
        // installation go on.
        const qint64 needed = plan.bytes - waiting + settings().freeSpaceMargin;
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < needed) {
            setPhase(Phase::Failed, QStringLiteral("Недостаточно места на диске: нужно %1, свободно %2")
                                        .arg(sizeText(needed), sizeText(disk.bytesAvailable())));
            co_return false;
        }
    }

    // Cancelled before a file of the new release is in place, the installation leaves the game as it was.
    const bool wasUnfinished = !m_state.installing.isEmpty();
    // Saved before the first byte arrives: if the process ends midway, the next refresh() finds
    // the mark and settles on Paused.
    m_state.installing = m_manifest->version;
    saveStateNow();
    setPhase(Phase::Downloading);
    emit progressChanged();
    m_clock.start();
    m_ticker.start();

    // The workers share it without a lock, as they run on one thread and switch only where they
    // wait.
    auto queue = std::make_shared<std::deque<qsizetype>>(plan.fetch.begin(), plan.fetch.end());
    std::vector<QCoro::Task<>> workers;
    workers.reserve(std::size_t(std::max(1, settings().connections)));
    const int connections = std::max(1, settings().connections);
    // Each call starts its worker at once, so they download side by side. Four connections and two
    // files give two workers; an empty plan gives none and falls through to the final steps.
    for (int i = 0; i < connections && i < plan.fetch.size(); ++i)
        workers.push_back(fetchWorker(queue));
    // Collects workers that are already running; the parts folder and the state may be touched
    // below only after the last one has ended.
    for (auto &worker : workers)
        co_await worker;
    m_ticker.stop();

    if (m_stop == Stop::Cancel) {
        QDir(game::partsFolder(m_root)).removeRecursively();
        // Once a file of the new release has been placed, or the mark was there from an earlier
        // run, the game is mixed and the mark has to stay.
        if (!wasUnfinished && m_filesFetched == 0)
            m_state.installing.clear();
        saveStateNow();
        // refresh() would return at once while this is set. The caller's guard lowers it again
        // later without effect.
        m_busy = false;
        co_await refresh();
        co_return false;
    }
    // The part files are left where they are, so the next apply() continues from them.
    if (m_stop == Stop::Pause) {
        saveStateNow();
        setPhase(Phase::Paused, QStringLiteral("Пауза"));
        co_return false;
    }
    if (!m_failure.isEmpty()) {
        saveStateNow();
        setPhase(Phase::Failed, m_failure);
        co_return false;
    }
    // Old files go only after the new ones are all in place, so a failed download removes nothing
    // from the game.
    removeUnlisted();
    m_state.version = m_manifest->version;
    m_state.installing.clear();
    saveStateNow();
    QDir(game::partsFolder(m_root)).removeRecursively();
    m_bytesToDownload = 0;
    m_bytesDone = m_bytesTotal;
    emit progressChanged();
    // A second look, because removeUnlisted() and saveStateNow() report their failures through
    // m_failure.
    if (!m_failure.isEmpty()) {
        setPhase(Phase::Failed, m_failure);
        co_return false;
    }
    setPhase(Phase::Ready);
    co_return true;
}

// There is no wait between looking at the front and popping it, so two workers cannot take the
// same file. A failed file is not put back: its error ends the other workers too.
QCoro::Task<> GameInstaller::fetchWorker(std::shared_ptr<std::deque<qsizetype>> queue) {
    while (!queue->empty() && m_stop == Stop::None && m_failure.isEmpty()) {
        const qsizetype index = queue->front();
        queue->pop_front();
        const auto fetched = co_await fetchFile(index);
        // Keeps the first error. A file given up because of a stop, or of another worker's
        // failure, has no text of its own to report.
        if (!fetched && m_stop == Stop::None && m_failure.isEmpty())
            m_failure = fetched.error();
    }
}

QCoro::Task<Result<void>> GameInstaller::fetchFile(qsizetype index) {
    const game::File file = m_manifest->files[index];
    // Named by digest, so leftover data is resumed only for a file with the same expected content.
    const QString part = game::partPath(m_root, file.sha256);
    if (!QDir().mkpath(game::partsFolder(m_root)))
        co_return std::unexpected(
            QStringLiteral("не удалось создать папку %1").arg(game::partsFolder(m_root)));
    // A part longer than the file cannot be its beginning, so the transfer then starts from zero.
    qint64 have = QFileInfo(part).isFile() ? QFileInfo(part).size() : 0;
    if (have > file.size)
        have = 0;
    // Follows this file's share of m_bytesDone, so that a failure can take back exactly that much.
    qint64 counted = have; // of this file in m_bytesDone
    m_bytesDone += have;

    FileSink sink(m_pool.get());
    // The part is complete, so it is only read and hashed, with no request. An empty file comes
    // this way too and is created by open().
    if (have == file.size) {
        sink.open(part, have);
    } else {
        https::Request request;
        request.url = game::fileUrl(m_manifestUrl, file.sha256);
        request.timeout = settings().headTimeout;
        if (have > 0)
            request.headers.append({"Range", "bytes=" + QByteArray::number(have) + '-'});
        int refused = 0;
        QString tooLong;
        QByteArray pending;
        qint64 received = have;
        // The callbacks hold references to locals of this coroutine, which stay valid because it
        // is suspended here until the stream has ended.
        const auto ended = co_await https::stream(
            request, settings().idleTimeout,
            [&](const https::Head &head) {
                // A partial answer is used only when it starts exactly where the part ends;
                // appending from elsewhere would spoil the file.
                if (have > 0 && head.status == 206 && rangeStartsAt(head.contentRange, have)) {
                    sink.open(part, have);
                    return https::Flow::Continue;
                }
                // A 206 that starts at the wrong place ends up here as well and counts as refused.
                if (head.status != 200) {
                    refused = head.status;
                    return https::Flow::Stop;
                }
                // For a 100-byte file with 40 bytes in the part, the 40 counted above are taken
                // back and the full 100 are counted as they arrive.
                m_bytesDone -= have; // the host sends the whole file again
                counted -= have;
                received = 0;
                sink.open(part, 0);
                return https::Flow::Continue;
            },
            [&](QByteArrayView chunk) {
                // Looked at for each chunk, so a pause, a cancel or another file's failure ends
                // this transfer soon.
                if (m_stop != Stop::None || !m_failure.isEmpty())
                    return https::Flow::Stop;
                // Tested before the chunk is kept, so the part does not grow past the stated size:
                // with 90 of 100 bytes received, a chunk of 16 is over the remaining 10.
                if (chunk.size() > file.size - received) {
                    tooLong = QStringLiteral("файл %1 больше указанных в манифесте %2 байт")
                                  .arg(file.path)
                                  .arg(file.size);
                    return https::Flow::Stop;
                }
                pending.append(chunk);
                received += chunk.size();
                m_bytesDone += chunk.size();
                counted += chunk.size();
                if (pending.size() >= kWriteSize) {
                    sink.add(std::move(pending));
                    pending = QByteArray();
                    pending.reserve(kWriteSize);
                }
                return https::Flow::Continue;
            });
        // The last data, short of a full piece, is written even after a stop, so a resumed
        // transfer need not fetch it again.
        if (!pending.isEmpty())
            sink.add(std::move(pending));
        const auto giveUp = [&](const QString &why) -> Result<void> {
            m_bytesDone -= counted;
            return std::unexpected(why);
        };
        // Tested first: a stop ends the stream early, which the tests below would otherwise report
        // as a download error or a short file.
        if (m_stop != Stop::None || !m_failure.isEmpty()) {
            co_await sink.close();
            co_return giveUp(QString());
        }
        if (!ended) {
            co_await sink.close();
            co_return giveUp(QStringLiteral("не удалось скачать %1: %2")
                                 .arg(file.path, errortext::network(ended.error(), settings().idleTimeout)));
        }
        if (refused != 0) {
            co_await sink.close();
            // The server cannot continue from this length, so the part goes and the next attempt
            // asks for the whole file.
            if (refused == 416)
                QFile::remove(part);
            co_return giveUp(QStringLiteral("не удалось скачать %1: HTTP %2").arg(file.path).arg(refused));
        }
        if (!tooLong.isEmpty()) {
            co_await sink.close();
            QFile::remove(part);
            co_return giveUp(tooLong);
        }
        // The part is kept here, as after a network error, and the next attempt asks for the rest.
        if (received != file.size) {
            co_await sink.close();
            co_return giveUp(QStringLiteral("файл %1 скачан не полностью").arg(file.path));
        }
    }
    if (!co_await sink.finish()) {
        QFile::remove(part);
        m_bytesDone -= counted;
        co_return std::unexpected(sink.error());
    }
    // Covers resumed bytes as well, since open() hashed the kept part. On a mismatch the part is
    // removed, or the next attempt would build on the same bad data.
    if (sink.digest() != file.sha256) {
        QFile::remove(part);
        m_bytesDone -= counted;
        co_return std::unexpected(
            QStringLiteral("файл %1 пришёл повреждённым: контрольная сумма не совпадает").arg(file.path));
    }
    if (const auto placed = placeFile(file, part); !placed) {
        m_bytesDone -= counted;
        co_return placed;
    }
    ++m_filesFetched;
    co_return {};
}

// Moves a checked part to its target and records it in m_state. The folder is created before the
// link check because fs::canonical needs an existing path.
Result<void> GameInstaller::placeFile(const game::File &file, const QString &part) {
    const QString target = game::filePath(m_root, file.path);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("не удалось создать папку %1").arg(folder));
    // A folder of the game that is a link elsewhere takes no file.
    std::error_code error;
    const fs::path canonicalRoot = fs::canonical(fsPath(m_root), error);
    const fs::path canonicalFolder = error ? fs::path() : fs::canonical(fsPath(folder), error);
    const auto inside = [&] {
        // Compares whole path components: under a root /g/game the folder /g/game/data is inside,
        // while /g/game2 differs at the second name and is refused.
        const auto [rootEnd, _] = std::mismatch(canonicalRoot.begin(), canonicalRoot.end(),
                                                canonicalFolder.begin(), canonicalFolder.end());
        return rootEnd == canonicalRoot.end();
    };
    if (error || !inside())
        return std::unexpected(QStringLiteral("папка %1 ведёт за пределы папки игры").arg(folder));
    // Set on the part before the move, so the file is never seen under its final name without the
    // attempt having been made.
    if (file.executable)
        fs::permissions(fsPath(part), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, error);
    error.clear();
    // Replaces an older file of that name. A rename does not copy, so part and target have to be
    // on one file system.
    fs::rename(fsPath(part), fsPath(target), error);
    if (error)
        return std::unexpected(QStringLiteral("не удалось поместить файл %1 на место").arg(file.path));
    // If the file cannot be examined it stays in place, and only its record is left out.
    auto known = game::statFile(target);
    if (known) {
        known->sha256 = file.sha256;
        m_state.files.insert(file.path, *known);
        m_stateDirty = true;
    }
    return {};
}

// Goes by the files recorded in m_state, not by what lies in the folder, so files the installer
// did not record are left alone. Entries with a path that checkedPath() refuses are skipped and
// kept.
void GameInstaller::removeUnlisted() {
    QSet<QString> listed;
    for (const game::File &file : m_manifest->files)
        listed.insert(file.path);
    for (auto known = m_state.files.begin(); known != m_state.files.end();) {
        if (listed.contains(known.key()) || !game::checkedPath(known.key())) {
            ++known;
            continue;
        }
        const QString path = game::filePath(m_root, known.key());
        // A file that is already gone is no failure; its record is dropped like the others.
        if (QFileInfo(path).isFile() && !QFile::remove(path)) {
            m_failure = QStringLiteral("не удалось удалить старый файл %1").arg(known.key());
            ++known;
            continue;
        }
        // Folders left empty go too, up to the install folder.
        QDir folder = QFileInfo(path).dir();
        // After data/maps/old.pak this tries data/maps, then data, and stops at the first folder
        // that still holds something, hidden entries included.
        while (QDir::cleanPath(folder.absolutePath()) != QDir::cleanPath(QDir(m_root).absolutePath()) &&
               folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) &&
               QDir().rmdir(folder.absolutePath()))
            folder.cdUp();
        // Erased only after the removal, so a file that could not be deleted stays on record and
        // is tried again by a later installation.
        known = m_state.files.erase(known);
    }
}

void GameInstaller::sampleSpeed() {
    const qint64 now = m_clock.elapsed();
    m_samples.emplace_back(now, m_bytesDone);
    // Two samples are kept even after a long gap, so there is still a span to measure over.
    while (m_samples.size() > 2 && now - m_samples.front().first > kSpeedWindowMs)
        m_samples.pop_front();
    const auto &[firstMs, firstBytes] = m_samples.front();
    // 6 MiB over 3000 ms gives 2 MiB per second. The first sample has no span and gives 0. When a
    // failed file's bytes are taken back the result can be negative, which secondsLeft() treats as
    // unknown.
    m_bytesPerSecond = now > firstMs ? double(m_bytesDone - firstBytes) * 1000.0 / double(now - firstMs) : 0;
    emit progressChanged();
}

// An error met before is kept, not replaced. During a download a failed save ends the workers,
// since they watch m_failure.
void GameInstaller::saveStateNow() {
    m_stateDirty = false;
    if (const auto saved = game::saveState(m_root, m_state); !saved && m_failure.isEmpty())
        m_failure = saved.error();
}
