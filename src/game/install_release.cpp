// Applying a release (GameInstaller, game_installer.h): reading the signed manifest, planning what to
// fetch from what the folder holds, fetching files four at once into place, removing what the release
// no longer lists. The installer's state and what the window sees of it are in game_installer.cpp.
#include "game/game_installer.h"

#include "game/game_fetcher.h"
#include "game/install_folder.h"
#include "net/failure_words.h"
#include "net/https_client.h"
#include "net/rate_limiter.h"
#include "update/release_statement.h"
#include "utils/byte_size.h"
#include "utils/system_path.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

using syspath::fsPath;

namespace fs = std::filesystem;

using game::Result;

const QString kExpiredNotice = QStringLiteral("Обновление игры устарело: срок подписи истёк");
const QString kReplayedNotice = QStringLiteral("Сервер прислал старый выпуск игры");

} // namespace

QCoro::Task<Result<std::optional<https::Response>>> GameInstaller::requestManifest(QUrl url, QByteArray tag) {
    if (!url.isValid() || url.isEmpty())
        co_return std::unexpected(QStringLiteral("адрес манифеста игры не задан"));
    https::Request request;
    request.url = url;
    request.timeout = settings().headTimeout;
    request.maxBodySize = game::kMaxManifestSize;
    if (!tag.isEmpty())
        request.headers.append({"If-None-Match", tag});
    const auto answer = co_await https::exchange(request);
    if (!answer)
        co_return std::unexpected(QStringLiteral("манифест игры недоступен: ") +
                                  errortext::network(answer.error(), settings().headTimeout));
    if (!tag.isEmpty() && answer->status == 304)
        co_return std::optional<https::Response>();
    if (answer->status != 200)
        co_return std::unexpected(QStringLiteral("манифест игры недоступен: HTTP %1").arg(answer->status));
    co_return std::optional<https::Response>(*answer);
}

QCoro::Task<Result<game::Manifest>> GameInstaller::fetchManifest() {
    m_manifestUrl = manifestUrl();
    QCoro::Task<Result<std::optional<https::Response>>> requesting = requestManifest(m_manifestUrl, {});
    auto answer = co_await requesting;
    if (!answer)
        co_return std::unexpected(answer.error());
    QCoro::Task<Result<game::Manifest>> accepting = acceptManifest(std::move(**answer));
    auto manifest = co_await accepting;
    co_return manifest;
}

QCoro::Task<Result<game::Manifest>> GameInstaller::acceptManifest(https::Response answer) {
    const QUrl url = m_manifestUrl;
    ++m_manifestsRead;
    m_fetchedManifest = answer.body;
    m_manifestTag = answer.etag;
    m_fetchedSignature.clear();
    const QByteArray key = publicKey();
    if (key.isEmpty())
        co_return game::parseManifest(answer.body);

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
    auto manifest = game::parseManifest(answer.body);
    if (!manifest)
        co_return std::unexpected(manifest.error());

    // The release statement beside it: not older than the release taken before, not out of date, and
    // signed by the key that must have signed the manifest (with a root key, the one it certified).
    https::Request statementRequest;
    statementRequest.url = game::releaseUrl(url);
    statementRequest.timeout = settings().headTimeout;
    statementRequest.maxBodySize = 64 * 1024;
    const auto statementAnswer = co_await https::exchange(statementRequest);
    if (!statementAnswer)
        co_return std::unexpected(QStringLiteral("отметка выпуска игры недоступна: ") +
                                  errortext::network(statementAnswer.error(), settings().headTimeout));
    const auto statement = release::parseStatement(
        statementAnswer->status == 200 ? QJsonDocument::fromJson(statementAnswer->body).object() : QJsonValue());
    const auto accepted =
        statement ? release::accept(release::Kind::Game, *statement, manifest->version,
                                    QCryptographicHash::hash(answer.body, QCryptographicHash::Sha256),
                                    answer.body.size(), {settings().rootPublicKey, key},
                                    QDateTime::currentDateTimeUtc())
                  : release::Outcome<QByteArray>(std::unexpected(statement.error()));
    if (!accepted) {
        if (accepted.error().reason == release::Refusal::Reason::Expired)
            m_notice = kExpiredNotice;
        else if (accepted.error().reason == release::Refusal::Reason::Replayed)
            m_notice = kReplayedNotice;
        co_return std::unexpected(QStringLiteral("манифест игры не принят: ") + accepted.error().description);
    }
    if (const auto verified = game::verifySignature(answer.body, signature->body, *accepted); !verified)
        co_return std::unexpected(verified.error());
    m_fetchedSignature = signature->body;
    co_return manifest;
}

QCoro::Task<> GameInstaller::refresh() {
    if (m_busy) {
        // Fetching the manifest alone is no look at the folder: the look follows it.
        if (m_fetchingRelease)
            m_lookAgain = true;
        co_return;
    }
    m_busy = true;
    m_lookAgain = false; // the folder is looked at now
    m_notice.clear();
    const auto idle = qScopeGuard([this] { becomeIdle(); });
    setPhase(Phase::Checking);
    const auto folder = co_await chooseFolder();
    if (!folder) {
        m_executableFound = executableFound();
        setPhase(Phase::Unknown);
        emit finished(false);
        co_return;
    }
    m_root = *folder;
    m_state = game::loadState(m_root);
    QCoro::Task<Result<game::Manifest>> fetching = fetchManifest();
    auto manifest = co_await fetching;
    QCoro::Task<> taking = takeManifest(std::move(manifest));
    co_await taking;
}

QCoro::Task<> GameInstaller::lookForRelease() {
    if (m_looking || m_busy || m_root.isEmpty() || m_phase == Phase::Unknown || m_phase == Phase::Checking)
        co_return;
    m_looking = true;
    const auto looked = qScopeGuard([this] { m_looking = false; });
    const QUrl url = manifestUrl();
    // Only a manifest taken is asked for again by its tag: one refused may hold up once its signature or
    // statement is put right, which its tag does not tell.
    const bool taken = m_manifest && url == m_manifestUrl;
    const QByteArray tag = taken ? m_manifestTag : QByteArray();
    const quint64 read = m_manifestsRead;
    QCoro::Task<Result<std::optional<https::Response>>> requesting = requestManifest(url, tag);
    auto answer = co_await requesting;
    // What began meanwhile (an installation, a check, another folder's refresh) reads its own manifest.
    if (m_busy || m_manifestsRead != read || m_root.isEmpty())
        co_return;
    if (!answer) {
        qInfo("the game's release not looked at: %s", qPrintable(answer.error()));
        co_return;
    }
    if (!*answer || (taken && (*answer)->body == m_fetchedManifest))
        co_return; // the same release
    m_busy = true;
    const auto idle = qScopeGuard([this] { becomeIdle(); });
    m_notice.clear();
    m_state = game::loadState(m_root);
    m_manifestUrl = url;
    QCoro::Task<Result<game::Manifest>> accepting = acceptManifest(std::move(**answer));
    auto manifest = co_await accepting;
    QCoro::Task<> taking = takeManifest(std::move(manifest));
    co_await taking;
}

QCoro::Task<> GameInstaller::takeManifest(Result<game::Manifest> manifest) {
    if (!manifest) {
        m_manifest.reset();
        m_executableFound = executableFound();
        setPhase(Phase::Unavailable, manifest.error());
        emit finished(false);
        co_return;
    }
    m_manifest = std::move(*manifest);
    const auto found = co_await plan(false);
    if (!found) {
        m_executableFound = executableFound();
        setPhase(Phase::Unavailable, m_failure);
        emit finished(false);
        co_return;
    }
    settle(*found);
    emit finished(true);
}

QCoro::Task<> GameInstaller::fetchRelease() {
    if (m_busy)
        co_return;
    m_busy = true;
    m_fetchingRelease = true;
    const auto idle = qScopeGuard([this] {
        m_fetchingRelease = false;
        becomeIdle();
    });
    auto manifest = co_await fetchManifest();
    if (manifest)
        m_manifest = std::move(*manifest);
    else
        m_manifest.reset();
    emit changed();
}

qint64 GameInstaller::waitingBytes(const Plan &plan) const {
    qint64 waiting = 0;
    QSet<QByteArray> counted; // files of the same content share one unfinished download
    for (const qsizetype index : plan.fetch) {
        const game::File &file = m_manifest->files[index];
        if (counted.contains(file.sha256))
            continue;
        counted.insert(file.sha256);
        // One longer than its file is cut back when it is fetched: nothing of it counts.
        if (const auto unfinished = game::statFile(game::downloadPath(m_root, file.sha256));
            unfinished && unfinished->size <= file.size)
            waiting += unfinished->size;
    }
    return waiting;
}

void GameInstaller::countDone(const Plan &plan, qint64 waiting) {
    // What is left to fetch is the plan less what waits of it; the rest of the whole download is in place.
    const qint64 counted = m_state.installing == m_manifest->version ? m_state.installingSize : 0;
    m_bytesTotal = std::max(counted, plan.bytes);
    m_bytesBefore = m_bytesTotal - plan.bytes;
    m_bytesKept = waiting;
    m_bytesDone = std::min(m_bytesBefore + m_bytesKept, m_bytesTotal);
}

void GameInstaller::settle(const Plan &plan) {
    m_bytesToDownload = plan.bytes;
    countDone(plan, waitingBytes(plan));
    emit progressChanged();
    if (plan.fetch.isEmpty()) {
        // Every file is as the manifest says: an installation that ended before it said so is complete.
        if (m_state.version != m_manifest->version || !m_state.installing.isEmpty()) {
            m_state.version = m_manifest->version;
            m_state.installing.clear();
            saveStateNow();
        }
        keepManifest();
        return setPhase(Phase::Ready);
    }
    const bool downloadsWaiting =
        veltrana::platform::entryKind(game::downloadsFolder(m_root)) == veltrana::platform::EntryKind::Folder &&
        !QDir(game::downloadsFolder(m_root)).isEmpty(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    if (!m_state.installing.isEmpty() && downloadsWaiting)
        return setPhase(Phase::Paused, QStringLiteral("Установка прервана"));
    const bool firstInstallation = m_state.version.isEmpty() && !m_state.installing.isEmpty();
    if (firstInstallation || plan.fetch.size() == m_manifest->files.size())
        return setPhase(Phase::Missing);
    setPhase(Phase::Outdated);
}

QCoro::Task<std::optional<GameInstaller::Plan>> GameInstaller::plan(bool hashAll) {
    m_cancelHash = false;
    // Named before the wait: GCC 12 destroys a lambda's copies twice when they are made inside a
    // co_await expression.
    struct Job {
        game::Manifest manifest;
        game::InstallState state;
        QString root;
        bool hashAll;
        int threads;
        std::atomic<bool> *cancel;
        game::CheckProgress *progress;
    };
    const auto job = std::make_shared<Job>(
        Job{*m_manifest, m_state, m_root, hashAll,
            settings().hashThreads > 0 ? settings().hashThreads : QThread::idealThreadCount(), &m_cancelHash,
            &m_checkProgress});
    QFuture<std::optional<QList<game::FileCheck>>> checking = QtConcurrent::run([job] {
        return game::checkFiles(job->root, job->manifest, job->state, job->hashAll, job->threads, job->cancel,
                                job->progress);
    });
    const auto checks = co_await checking;
    if (!checks) {
        m_failure = QStringLiteral("проверка прервана");
        co_return std::nullopt;
    }
    Plan plan;
    for (const game::FileCheck &check : *checks) {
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
    // Not under a running game: its files stay as they are.
    if (m_busy || !changeBlockedReason().isEmpty())
        co_return;
    setChanging(true);
    const auto changed = qScopeGuard([this] { setChanging(false); });
    // A download paused for the game and continued while it runs goes on beside it.
    m_besideGame = m_gameRunning && m_heldForGame;
    m_heldForGame = false;
    if (!m_manifest || m_root.isEmpty()) {
        co_await refresh();
        if (!m_manifest)
            co_return;
    }
    m_busy = true;
    const auto idle = qScopeGuard([this] { becomeIdle(); });
    // The phase stays what the player saw until the files are under way.
    const auto found = co_await plan(false);
    if (!found) {
        // Stopped for another folder, it did not fail: that folder is looked at next.
        if (!m_lookAgain)
            setPhase(Phase::Failed, m_failure);
        emit finished(false);
        co_return;
    }
    const bool ok = co_await apply(*found);
    emit finished(ok);
}

QCoro::Task<> GameInstaller::verify() {
    if (m_busy || !changeBlockedReason().isEmpty())
        co_return;
    setChanging(true);
    const auto changed = qScopeGuard([this] { setChanging(false); });
    m_heldForGame = false;
    co_await refresh();
    if (!m_manifest)
        co_return;
    m_busy = true;
    const auto idle = qScopeGuard([this] { becomeIdle(); });
    // The bytes hashed against those to hash, polled while the check runs.
    m_bytesDone = 0;
    m_bytesTotal = 0;
    m_checkProgress.total = 0;
    m_checkProgress.done = 0;
    setPhase(Phase::Verifying);
    emit progressChanged();
    m_ticker.start();
    const auto found = co_await plan(true);
    m_ticker.stop();
    if (found)
        followCheck(); // the whole shown checked before what follows
    // What follows counts bytes of its own.
    m_bytesDone = 0;
    m_bytesTotal = 0;
    if (!found) {
        m_busy = false; // the refresh is what ends the check
        co_await refresh();
        co_return;
    }
    if (found->fetch.isEmpty()) {
        setPhase(Phase::Ready, QStringLiteral("Файлы игры в порядке"));
        emit finished(true);
        co_return;
    }
    const bool ok = co_await apply(*found);
    if (ok)
        setPhase(Phase::Ready, QStringLiteral("Исправлено файлов: %1").arg(found->fetch.size()));
    emit finished(ok);
}

QCoro::Task<bool> GameInstaller::apply(Plan plan) {
    m_stop = Stop::None;
    m_failure.clear();
    m_filesFetched = 0;
    m_bytesPerSecond = 0;
    m_samples.clear();

    // Nothing changes under a running game: install() and verify() do not begin while it runs, and Play
    // waits while they do; this holds it should the game have started all the same.
    if (const QString blocked = changeBlockedReason(); !blocked.isEmpty()) {
        setPhase(Phase::Failed, blocked);
        co_return false;
    }

    // A folder that cannot be written fails for that reason, before anything is made there. Asked on a
    // thread of the pool: a network drive may keep it waiting.
    QFuture<bool> probing = QtConcurrent::run([root = m_root] { return game::canWriteIn(root); });
    if (!co_await probing) {
        setPhase(Phase::Failed, kFolderNotWritable);
        co_return false;
    }

    // One launcher at a time changes the folder; the lock goes when this ends, however it ends.
    auto lock = game::lockFolder(m_root);
    if (!lock) {
        setPhase(Phase::Failed, lock.error());
        co_return false;
    }
    m_lock = std::move(*lock);
    const auto unlock = qScopeGuard([this] { m_lock.reset(); });

    // What of the files to fetch waits already in unfinished downloads, under the lock.
    const qint64 waiting = waitingBytes(plan);
    if (!plan.fetch.isEmpty()) {
        // The whole of what is fetched, less what waits already, must fit with room to spare.
        const qint64 available = settings().freeSpace ? settings().freeSpace(m_root) : -1;
        const qint64 needed = plan.bytes - waiting + settings().freeSpaceMargin;
        if (available >= 0 && available < needed) {
            setPhase(Phase::Failed, QStringLiteral("Недостаточно места на диске: нужно %1, свободно %2")
                                        .arg(bytesize::text(needed), bytesize::text(available)));
            co_return false;
        }
    }

    // Cancelled before a file of the new release is in place, the installation leaves the game as it was.
    const bool wasUnfinished = !m_state.installing.isEmpty();
    // The whole download of the release is counted when it begins: a pause, a continue and the next
    // start count the bytes done against it, as long as that release is the one installed.
    if (m_state.installing != m_manifest->version)
        m_state.installingSize = 0;
    m_state.installing = m_manifest->version;
    m_state.installingSize = std::max(m_state.installingSize, plan.bytes);
    countDone(plan, waiting);
    co_await saveState();
    // The game started while this was being prepared: nothing is fetched until it has ended.
    if (m_stop == Stop::None && !plan.fetch.isEmpty() && !m_besideGame && pausesForGame()) {
        m_heldForGame = true;
        m_stop = Stop::Pause;
    }
    if (m_stop == Stop::None)
        setPhase(Phase::Downloading);
    emit progressChanged();
    m_clock.start();
    m_ticker.start();

    const int connections = std::max(1, settings().connections);
    m_fetcher = std::make_unique<game::Fetcher>(
        int(std::min<qsizetype>(connections, std::max<qsizetype>(1, plan.fetch.size()))),
        settings().headTimeout, settings().idleTimeout, &RateLimiter::downloads());
    // Files of the same content share one unfinished download: one of them is fetched at a time, the
    // others in the rounds after it.
    std::deque<qsizetype> pending(plan.fetch.begin(), plan.fetch.end());
    while (!pending.empty() && m_stop == Stop::None && m_failure.isEmpty()) {
        auto queue = std::make_shared<std::deque<qsizetype>>();
        std::deque<qsizetype> later;
        QSet<QByteArray> taken;
        for (const qsizetype index : pending) {
            const QByteArray &digest = m_manifest->files[index].sha256;
            (taken.contains(digest) ? later : *queue).push_back(index);
            taken.insert(digest);
        }
        std::vector<QCoro::Task<>> workers;
        workers.reserve(std::size_t(connections));
        for (int i = 0; i < connections && std::size_t(i) < queue->size(); ++i)
            workers.push_back(fetchWorker(queue));
        for (auto &worker : workers)
            co_await worker;
        pending = std::move(later);
    }
    m_ticker.stop();
    m_bytesDone = downloadedSoFar(); // where it stopped, as the next start counts it
    m_fetcher.reset();

    if (m_stop == Stop::Cancel) {
        game::removeInside(m_root, game::downloadsFolder(m_root));
        if (!wasUnfinished && m_filesFetched == 0) {
            m_state.installing.clear();
            m_state.installingSize = 0;
        }
        co_await saveState();
        m_busy = false;
        co_await refresh();
        co_return false;
    }
    if (m_stop == Stop::Pause) {
        co_await saveState();
        setPhase(Phase::Paused, m_heldForGame ? kPausedForGame : QStringLiteral("Пауза"));
        // The game ended (or the player let downloads run beside it) while the download stopped for it.
        if (m_heldForGame && !pausesForGame() && !m_lookAgain) {
            m_heldForGame = false;
            QMetaObject::invokeMethod(this, &GameInstaller::startInstall, Qt::QueuedConnection);
        }
        co_return false;
    }
    if (!m_failure.isEmpty()) {
        co_await saveState();
        setPhase(Phase::Failed, m_failure);
        co_return false;
    }
    QSet<QString> listed;
    for (const game::File &file : m_manifest->files)
        listed.insert(file.path);
    {
        // Hashed on a thread of the pool: a dropped file is removed only as it was installed.
        QFuture<QString> removing =
            QtConcurrent::run([root = m_root, manifest = *m_manifest, key = publicKey()] {
                return removeDropped(root, manifest, key);
            });
        const QString failure = co_await removing;
        if (!failure.isEmpty() && m_failure.isEmpty())
            m_failure = failure;
    }
    for (auto known = m_state.files.begin(); known != m_state.files.end();)
        known = listed.contains(known.key()) ? std::next(known) : m_state.files.erase(known);
    m_state.version = m_manifest->version;
    m_state.installing.clear();
    m_state.installingSize = 0;
    co_await saveState();
    if (m_failure.isEmpty())
        keepManifest();
    game::removeInside(m_root, game::downloadsFolder(m_root));
    m_bytesToDownload = 0;
    m_bytesDone = m_bytesTotal;
    emit progressChanged();
    if (!m_failure.isEmpty()) {
        setPhase(Phase::Failed, m_failure);
        co_return false;
    }
    setPhase(Phase::Ready);
    co_return true;
}

QCoro::Task<> GameInstaller::fetchWorker(std::shared_ptr<std::deque<qsizetype>> queue) {
    while (!queue->empty() && m_stop == Stop::None && m_failure.isEmpty()) {
        const qsizetype index = queue->front();
        queue->pop_front();
        QCoro::Task<Result<void>> fetching = fetchFile(index);
        const auto fetched = co_await fetching;
        if (!fetched && m_stop == Stop::None && m_failure.isEmpty()) {
            m_failure = fetched.error();
            m_fetcher->stop(); // the first failure ends the others
        }
    }
}

QCoro::Task<Result<void>> GameInstaller::fetchFile(qsizetype index) {
    const game::File file = m_manifest->files[index];
    const QString downloaded = game::downloadPath(m_root, file.sha256);
    if (const auto made = game::makeStateFolder(m_root, true); !made)
        co_return std::unexpected(made.error());
    // A part that is no file of its own (a link, say) goes; what it pointed to stays.
    const auto kept = game::statFile(downloaded);
    if (!kept && veltrana::platform::entryKind(downloaded) != veltrana::platform::EntryKind::Missing &&
        !game::removeInside(m_root, downloaded))
        co_return std::unexpected(QStringLiteral("не удалось записать файл %1").arg(downloaded));
    qint64 have = kept ? kept->size : 0;
    if (have > file.size)
        have = 0; // the fetch cuts it back
    // `have` was counted as done when the installation began (waitingBytes); it no longer is when the
    // unfinished file goes.

    QByteArray digest;
    if (file.size == 0) {
        QFile empty;
        if (const auto opened =
                game::openInside(empty, m_root, downloaded, veltrana::platform::FileOpen::Replace);
            !opened)
            co_return std::unexpected(opened.error());
        empty.close();
        digest = game::Sha256().result();
    } else if (have == file.size) {
        // Complete already (the launcher ended before it moved the file into place): only its digest.
        QFuture<std::optional<QByteArray>> hashing =
            QtConcurrent::run([downloaded] { return game::hashFile(downloaded); });
        const auto hashed = co_await hashing;
        digest = hashed.value_or(QByteArray());
    } else {
        game::FetchRequest request{
            game::fileUrl(m_manifestUrl, file.sha256), downloaded, have, file.size, file.path, m_root};
        QCoro::Task<game::FetchResult> fetching = m_fetcher->fetch(std::move(request));
        const game::FetchResult result = co_await fetching;
        if (result.kind == game::FetchResult::Kind::Stopped) {
            co_return std::unexpected(QString());
        }
        if (result.kind == game::FetchResult::Kind::Failed) {
            if (result.status == 416)
                game::removeInside(m_root, downloaded);
            m_bytesKept -= have;
            co_return std::unexpected(result.error);
        }
        digest = result.sha256;
    }
    if (digest != file.sha256) {
        game::removeInside(m_root, downloaded);
        m_bytesKept -= have;
        co_return std::unexpected(
            QStringLiteral("файл %1 пришёл повреждённым: контрольная сумма не совпадает").arg(file.path));
    }
    // Moved on a thread of the pool: a rename waits for the disk at times, and the window must not; nor
    // does it wait behind a write of the record, which holds no file still being placed.
    QFuture<Result<std::optional<game::KnownFile>>> placing =
        QtConcurrent::run([root = m_root, file, downloaded] { return placeFile(root, file, downloaded); });
    const auto placed = co_await placing;
    if (!placed) {
        m_bytesKept -= have;
        co_return std::unexpected(placed.error());
    }
    if (*placed) {
        m_state.files.insert(file.path, **placed);
        m_stateDirty = true;
    }
    ++m_filesFetched;
    co_return {};
}

Result<std::optional<game::KnownFile>> GameInstaller::placeFile(const QString &root, const game::File &file,
                                                                const QString &downloaded) {
    const QString target = game::filePath(root, file.path);
    // A folder of the game that is a link elsewhere takes no file.
    const qsizetype slash = file.path.lastIndexOf(u'/');
    if (const auto folder = game::gameFolder(root, slash < 0 ? QString() : file.path.left(slash), true);
        !folder)
        return std::unexpected(folder.error());
    // What is moved into place is the checked download itself, never a link put in its stead.
    if (!game::statFile(downloaded))
        return std::unexpected(QStringLiteral("не удалось поместить файл %1 на место").arg(file.path));
    std::error_code error;
    if (file.executable)
        fs::permissions(fsPath(downloaded),
                        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, error);
    error.clear();
    fs::rename(fsPath(downloaded), fsPath(target), error);
    if (error)
        return std::unexpected(QStringLiteral("не удалось поместить файл %1 на место").arg(file.path));
    auto known = game::statFile(target);
    if (known)
        known->sha256 = file.sha256;
    return known;
}

QCoro::Task<Result<void>> GameInstaller::checkExecutable(QString path) {
    QString root = m_root;
    if (root.isEmpty()) {
        const auto folder = co_await chooseFolder();
        if (!folder)
            co_return {};
        root = *folder;
    }
    // The release installed in full, which an outdated folder still has; the one fetched only when the
    // folder is known to match it.
    std::optional<game::Manifest> manifest = game::keptManifest(root, publicKey());
    if (!manifest && m_phase == Phase::Ready && root == m_root)
        manifest = m_manifest;
    if (!manifest)
        co_return {};
    const QString relative = QDir(root).relativeFilePath(path);
    const auto listed = std::ranges::find_if(manifest->files, [&](const game::File &file) {
        return file.path.compare(relative, Qt::CaseInsensitive) == 0;
    });
    if (listed == manifest->files.cend())
        co_return {};
    QFuture<bool> hashing = QtConcurrent::run([path, file = *listed] {
        const auto seen = game::statFile(path);
        return seen && seen->size == file.size && game::hashFile(path) == file.sha256;
    });
    if (!co_await hashing) {
        qWarning("%s differs from the manifest", qPrintable(path));
        co_return std::unexpected(kGameChanged);
    }
    co_return {};
}

void GameInstaller::keepManifest() {
    if (m_fetchedManifest.isEmpty())
        return;
    if (const auto kept = game::keepManifest(m_root, m_fetchedManifest, m_fetchedSignature); !kept)
        qWarning("%s", qPrintable(kept.error()));
}

QString GameInstaller::removeDropped(const QString &root, const game::Manifest &manifest,
                                     const QByteArray &key) {
    // What the release before put there: the kept manifest, once its signature holds. The record
    // names files too, but nothing vouches for it.
    const auto previous = game::keptManifest(root, key);
    if (!previous) {
        qWarning("no signed manifest of the release before: files it dropped stay in place");
        return {};
    }
    QSet<QString> listed;
    for (const game::File &file : manifest.files)
        listed.insert(game::foldedPath(file.path));
    QString failure;
    for (const game::File &file : previous->files) {
        if (listed.contains(game::foldedPath(file.path)))
            continue;
        const QString path = game::filePath(root, file.path);
        const qsizetype slash = file.path.lastIndexOf(u'/');
        const auto kind = veltrana::platform::entryKind(path);
        if (kind == veltrana::platform::EntryKind::Missing)
            continue;
        // Only a file of its own, in a real folder of the game: a link is no file the launcher put there.
        if (kind != veltrana::platform::EntryKind::File ||
            !game::gameFolder(root, slash < 0 ? QString() : file.path.left(slash), false)) {
            qWarning("leaving %s in place: it is no file of the game", qPrintable(file.path));
            continue;
        }
        // Changed since it was installed, it is the player's now.
        const auto seen = game::statFile(path);
        if (!seen || seen->size != file.size || game::hashFile(path) != file.sha256) {
            qWarning("leaving %s in place: it was changed after it was installed", qPrintable(file.path));
            continue;
        }
        if (!game::removeInside(root, path)) {
            if (failure.isEmpty())
                failure = QStringLiteral("не удалось удалить старый файл %1").arg(file.path);
            continue;
        }
        // Folders left empty go too, up to the install folder.
        QDir folder = QFileInfo(path).dir();
        while (QDir::cleanPath(folder.absolutePath()) != QDir::cleanPath(QDir(root).absolutePath()) &&
               veltrana::platform::entryKind(folder.absolutePath()) ==
                   veltrana::platform::EntryKind::Folder &&
               folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) &&
               QDir().rmdir(folder.absolutePath()))
            folder.cdUp();
    }
    return failure;
}
