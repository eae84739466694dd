// The installer's state and what the window sees of it: phases, progress, speed, the record of what is
// installed. Applying a release is in install_release.cpp.
#include "game/game_installer.h"

#include "game/download_preferences.h"
#include "game/game_client.h"
#include "game/game_fetcher.h"
#include "game/install_folder.h"

#include <QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QQmlEngine>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using game::Result;

constexpr std::chrono::milliseconds kTick{250};
constexpr qint64 kSpeedWindowMs = 3000;

} // namespace

GameInstaller::Settings &GameInstaller::settings() {
    static Settings value;
    return value;
}

QUrl GameInstaller::manifestUrl() {
    return settings().manifestUrl;
}

QByteArray GameInstaller::publicKey() {
    return settings().publicKey;
}

GameInstaller &GameInstaller::instance() {
    static GameInstaller *installer = new GameInstaller; // lives as long as the process
    return *installer;
}

GameInstaller *GameInstaller::create(QQmlEngine *, QJSEngine *) {
    GameInstaller *installer = &instance();
    QQmlEngine::setObjectOwnership(installer, QQmlEngine::CppOwnership);
    return installer;
}

GameInstaller::GameInstaller(QObject *parent) : QObject(parent) {
    // Whether Play may start and the files may change depend on the game client too, and a download
    // pauses while it runs when the player wants that.
    connect(&GameClient::instance(), &GameClient::runningChanged, this, [this] {
        setGameRunning(GameClient::instance().isRunning());
        emit changed();
    });
    m_writer.setMaxThreadCount(1);
    m_ticker.setInterval(kTick);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Verifying)
            return followCheck();
        sampleSpeed();
        if (m_stateDirty)
            saveStateSoon();
    });
}

GameInstaller::~GameInstaller() = default;

double GameInstaller::secondsLeft() const {
    if (m_bytesPerSecond <= 0)
        return -1;
    return double(std::max<qint64>(0, m_bytesTotal - m_bytesDone)) / m_bytesPerSecond;
}

QString GameInstaller::playBlockedReason() const {
    if (GameClient::instance().isRunning())
        return GameClient::kAlreadyRunning;
    const QString updating = m_state.version.isEmpty() ? QStringLiteral("Игра устанавливается")
                                                       : QStringLiteral("Игра обновляется");
    const QString unfinished = QStringLiteral("Установка не завершена");
    const bool isUnfinished = !m_state.installing.isEmpty();
    switch (m_phase) {
    case Phase::Missing:
        return QStringLiteral("Игра не установлена");
    case Phase::Downloading:
        return updating;
    case Phase::Verifying:
        return QStringLiteral("Идёт проверка файлов игры");
    case Phase::Checking:
        return isUnfinished ? unfinished : QStringLiteral("Проверяем установку игры");
    case Phase::Paused:
        return unfinished;
    case Phase::Failed:
        return isUnfinished ? unfinished : QStringLiteral("Установка не удалась");
    case Phase::Unknown:
    case Phase::Unavailable:
        if (isUnfinished)
            return unfinished;
        // Nothing to go by but the executable itself.
        return m_executableFound
                   ? QString()
                   : QStringLiteral("Файлы игры не найдены. Проверьте папку установки в настройках.");
    case Phase::Ready:
    case Phase::Outdated:
        break;
    }
    if (isUnfinished)
        return unfinished;
    // An installation or a check that is about to change files.
    return m_changing ? updating : QString();
}

QString GameInstaller::changeBlockedReason() const {
    return GameClient::instance().isRunning() ? kCloseGame : QString();
}

bool GameInstaller::executableFound() const {
    if (const QString folder = settings().installFolder; !folder.isEmpty())
        return InstallFolder::executableIn(folder).has_value();
    const auto found = InstallFolder::resolveExecutable();
    return !found || found->has_value();
}

void GameInstaller::lookForExecutable() {
    if (m_busy || (m_phase != Phase::Unknown && m_phase != Phase::Unavailable))
        return;
    if (const bool found = executableFound(); found != m_executableFound) {
        m_executableFound = found;
        emit changed();
    }
}

void GameInstaller::setChanging(bool changing) {
    if (changing == m_changing)
        return;
    m_changing = changing;
    emit changed();
}

void GameInstaller::setPhase(Phase phase, const QString &message) {
    m_phase = phase;
    m_message = message;
    emit changed();
}

void GameInstaller::startRefresh() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->refresh(); }(this);
}

void GameInstaller::startLookForRelease() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->lookForRelease(); }(this);
}

void GameInstaller::startInstall() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->install(); }(this);
}

void GameInstaller::startFetchingRelease() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->fetchRelease(); }(this);
}

void GameInstaller::startVerify() {
    [](GameInstaller *self) -> QCoro::Task<> { co_await self->verify(); }(this);
}

void GameInstaller::pause() {
    if (m_busy && m_phase == Phase::Downloading) {
        m_stop = Stop::Pause;
        if (m_fetcher)
            m_fetcher->stop();
    }
}

void GameInstaller::lookAtFolder() {
    if (!m_busy)
        return startRefresh();
    // What runs stops (a download as a pause does: what came stays for the old folder), and the new
    // folder is looked at once it has.
    m_lookAgain = true;
    if (m_phase == Phase::Downloading) {
        m_stop = Stop::Pause;
        if (m_fetcher)
            m_fetcher->stop();
    } else {
        m_cancelHash = true;
    }
}

bool GameInstaller::pausesForGame() const {
    return m_gameRunning && DownloadPreferences::load().pauseWhilePlaying;
}

void GameInstaller::setGameRunning(bool running) {
    if (running == m_gameRunning)
        return;
    m_gameRunning = running;
    if (running)
        m_besideGame = false; // a download the player let run beside an earlier game pauses for this one
    followGame(running);
}

void GameInstaller::downloadChoicesChanged() {
    followGame(true);
}

void GameInstaller::followGame(bool pauseRunning) {
    if (pausesForGame()) {
        if (pauseRunning && !m_besideGame && m_busy && m_phase == Phase::Downloading &&
            m_stop == Stop::None) {
            m_heldForGame = true;
            m_stop = Stop::Pause;
            if (m_fetcher)
                m_fetcher->stop();
        }
        return;
    }
    // A download still stopping for the game continues once it has stopped (apply).
    if (!m_heldForGame || m_busy)
        return;
    m_heldForGame = false;
    if (m_phase == Phase::Paused)
        startInstall();
}

void GameInstaller::becomeIdle() {
    m_busy = false;
    if (m_lookAgain)
        QMetaObject::invokeMethod(this, &GameInstaller::startRefresh, Qt::QueuedConnection);
}

void GameInstaller::cancel() {
    m_heldForGame = false;
    if (!m_busy) {
        if (m_phase == Phase::Paused || m_phase == Phase::Failed) {
            // Not while another launcher installs into the same folder: its downloads are its own.
            const auto lock = game::lockFolder(m_root);
            if (!lock)
                return setPhase(Phase::Failed, lock.error());
            game::removeInside(m_root, game::downloadsFolder(m_root));
            startRefresh();
        }
        return;
    }
    m_stop = Stop::Cancel;
    m_cancelHash = true;
    if (m_fetcher)
        m_fetcher->stop();
}

QCoro::Task<std::optional<QString>> GameInstaller::chooseFolder() {
    // A copy: GCC 12 moves out of an lvalue given to co_return.
    if (const QString folder = settings().installFolder; !folder.isEmpty())
        co_return std::optional<QString>(folder);
    const auto folder = InstallFolder::load();
    if (!folder || !*folder || (*folder)->isEmpty())
        co_return std::nullopt;
    co_return **folder;
}

void GameInstaller::followCheck() {
    m_bytesTotal = m_checkProgress.total.load(std::memory_order_relaxed);
    // A file that grew since it was looked at may give more than was counted.
    m_bytesDone = std::min(m_checkProgress.done.load(std::memory_order_relaxed), m_bytesTotal);
    emit progressChanged();
}

qint64 GameInstaller::downloadedSoFar() const {
    if (!m_fetcher)
        return m_bytesDone;
    return std::clamp<qint64>(m_bytesBefore + m_bytesKept + m_fetcher->received(), 0, m_bytesTotal);
}

void GameInstaller::sampleSpeed() {
    m_bytesDone = downloadedSoFar();
    const qint64 now = m_clock.elapsed();
    m_samples.emplace_back(now, m_bytesDone);
    while (m_samples.size() > 2 && now - m_samples.front().first > kSpeedWindowMs)
        m_samples.pop_front();
    const auto &[firstMs, firstBytes] = m_samples.front();
    m_bytesPerSecond = now > firstMs ? double(m_bytesDone - firstBytes) * 1000.0 / double(now - firstMs) : 0;
    emit progressChanged();
}

void GameInstaller::saveStateSoon() {
    if (m_saving.isRunning())
        return; // it stays due: the next tick writes it
    m_stateDirty = false;
    startSaving().then(this, [this](const Result<void> &saved) {
        if (!saved && m_failure.isEmpty())
            m_failure = saved.error();
    });
}

QCoro::Task<> GameInstaller::saveState() {
    m_stateDirty = false;
    QFuture<Result<void>> saving = startSaving();
    const Result<void> saved = co_await saving;
    if (!saved && m_failure.isEmpty())
        m_failure = saved.error();
}

QFuture<Result<void>> GameInstaller::startSaving() {
    // The writer's one thread writes the records in the order they were made.
    m_saving = QtConcurrent::run(&m_writer,
                                 [root = m_root, state = m_state] { return game::saveState(root, state); });
    return m_saving;
}

void GameInstaller::saveStateNow() {
    m_stateDirty = false;
    if (const auto saved = game::saveState(m_root, m_state); !saved && m_failure.isEmpty())
        m_failure = saved.error();
}
