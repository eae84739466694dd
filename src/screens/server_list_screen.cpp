#include "server_list_screen.h"

#include "app/navigator.h"
#include "app/notes.h"
#include "platform.h"
#include "services/auth_watcher.h"
#include "services/master_list.h"
#include "services/theme_service.h"
#include "utils/display_text.h"
#include "utils/error_text.h"
#include "utils/session_manager.h"

#include <QCoroTimer>
#include <QQmlEngine>
#include <QTextBoundaryFinder>

#include <tuple>

namespace {

const QString kRefreshFailed = QStringLiteral("Не удалось обновить мастер-лист: ");
const QString kLaunchFailed = QStringLiteral("Не удалось запустить игру: ");
const QString kGameNotFound =
    QStringLiteral("Файлы игры не найдены. Проверьте папку установки в настройках.");

} // namespace

// One instance, built at the first call and shared by all screens. It is returned by reference, so
// a change to it holds for later reads; the poll interval, however, is read once in the
// constructor and a screen already made keeps its own.
ServerListScreenState::Settings &ServerListScreenState::settings() {
    static Settings instance;
    return instance;
}

// Both hooks may be replaced or left empty, which is why they are tested before they are called.
ServerListScreenState::Settings::Settings()
    : startWatcher(AuthWatcher::start), stopWatcher(AuthWatcher::stop) {}

// The timer is only set up here; it runs from opened() on. Its fetches are silent and are dropped
// while another fetch is running.
ServerListScreenState::ServerListScreenState(QObject *parent) : ScreenState(parent), m_servers(this) {
    m_pollTimer.setInterval(settings().pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { fetchServers(true); });
}

void ServerListScreenState::left() {
    stopPolling();
    if (settings().stopWatcher)
        settings().stopWatcher(this);
}

void ServerListScreenState::opened() {
    if (settings().startWatcher)
        settings().startWatcher(this);
    loadUser();
    fetchServers(false);
    m_pollTimer.start();
}

// Reached from both left() and signOut(); stopping a stopped QTimer does nothing. A fetch already
// under way is not cancelled, it checks isShown(self) once it resumes.
void ServerListScreenState::stopPolling() {
    m_pollTimer.stop();
}

// --- master list ---------------------------------------------------------------------------------

QString ServerListScreenState::headerTimeText(const QDateTime &updated) {
    // The time is set by a successful fetch only, so it stays invalid until the first one, and
    // after a failed poll it still tells the age of the list shown.
    if (!updated.isValid())
        return QStringLiteral("Статус обновляется автоматически");
    return QStringLiteral("Обновлено ") + updated.time().toString(QStringLiteral("HH:mm:ss"));
}

QString ServerListScreenState::updatedText() const {
    return headerTimeText(m_lastUpdated);
}

void ServerListScreenState::setFetching(bool fetching, bool shown) {
    // std::tie makes the two members one value of references, so that they are written together
    // and announced by one signal instead of two with a half-changed state in between.
    auto fetch = std::tie(m_isFetching, m_fetchShown);
    setAndNotify(fetch, std::tuple(fetching, shown), &ServerListScreenState::isFetchingChanged);
}

void ServerListScreenState::fetchServers(bool silent) {
    if (m_isFetching) {
        // Dropped; a press during a background poll shows that poll as the refresh it asked for.
        if (!silent)
            setFetching(true, true);
        return;
    }
    // A QCoro task runs at once up to its first wait, so m_isFetching is already true when this
    // returns and a second call cannot start a second request.
    fetch(silent);
}

QCoro::Task<> ServerListScreenState::fetch(bool silent) {
    QPointer<ServerListScreenState> self(this);
    setFetching(true, !silent);
    if (!silent && m_servers.count() == 0 && !m_isLoading) {
        m_isLoading = true;
        emit listChanged();
    }

    const MasterListService::Result servers = co_await MasterListService::fetch();
    if (!isShown(self))
        co_return;

    m_isLoading = false;
    if (servers) {
        m_servers.apply(*servers);
        m_errorText.clear();
        m_lastUpdated = settings().now();
    } else {
        m_errorText = kRefreshFailed + servers.error();
    }
    setFetching(false, false);
    emit listChanged();
}

QCoro::Task<> ServerListScreenState::loadUser() {
    QPointer<ServerListScreenState> self(this);
    const std::optional<QString> name = co_await SessionManager::getUsername();
    if (!isShown(self) || !name)
        co_return;
    const QString shown = display::text(*name); // only what the sidebar draws; the session keeps the name
    // A name with nothing left to draw leaves m_userName as it was.
    if (shown.isEmpty())
        co_return;
    setAndNotify(m_userName, shown, &ServerListScreenState::userNameChanged);
}

// --- cards and launch ----------------------------------------------------------------------------

QColor ServerListScreenState::stateColor(int state, const QColor &errorColor) const {
    // The model's State values are made from ServerEntry::State, so a number read from StateRole
    // converts back to the same state.
    return ServerEntry::stateColor(static_cast<ServerEntry::State>(state), errorColor);
}

void ServerListScreenState::setLaunching(bool launching) {
    setAndNotify(m_isLaunching, launching, &ServerListScreenState::isLaunchingChanged);
}

void ServerListScreenState::launch(int row) {
    if (m_isLaunching || row < 0 || row >= m_servers.count())
        return;
    launchClient(m_servers.entry(row));
}

QCoro::Task<> ServerListScreenState::launchClient(ServerEntry entry) {
    QPointer<ServerListScreenState> self(this);
    setLaunching(true);

    QString note;
    bool started = false;
    const auto executable = co_await SessionManager::resolveGameExecutable();
    if (!executable) {
        note = kLaunchFailed + errortext::storage(executable.error());
    } else if (!*executable) {
        note = kGameNotFound;
    } else {
        const QString name = entry.name();
        const std::optional<QString> token = co_await SessionManager::getToken();
        const std::optional<QString> username = co_await SessionManager::getUsername();
        // The reason of a failure names the program at most, never an argument.
        const auto process =
            veltrana::platform::startDetached(**executable, entry.gameArguments(token, username));
        started = process.has_value();
        note = started ? QStringLiteral("Запускаем ") + display::quoted(name) + QStringLiteral("…")
                       : kLaunchFailed + display::text(process.error());
    }
    if (!isShown(self))
        co_return;
    showNote(note);
    if (!started) {
        setLaunching(false);
        co_return;
    }
    co_await QCoro::sleepFor(settings().launchSettle);
    if (isShown(self))
        setLaunching(false);
}

void ServerListScreenState::showNote(const QString &text) {
    // Without a Notes object for this engine the text is dropped.
    if (Notes *notes = Notes::forEngine(qmlEngine(this)))
        notes->show(text);
}

// --- frame ---------------------------------------------------------------------------------------

QString ServerListScreenState::avatarTextFor(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("?");
    // Cuts by what a reader sees as one character: a letter with a combining mark, or an emoji of
    // two code units, would be split by left(1).
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // -1 when no boundary is found; the whole name is used then.
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

void ServerListScreenState::setAvailableWidth(qreal width) {
    setAndNotify(m_availableWidth, width, &ServerListScreenState::layoutChanged);
}

int ServerListScreenState::sidebarWidth() const {
    // Tested first, so a compact sidebar stays compact whether or not the news are shown.
    if (compactSidebar())
        return kCompactSidebarWidth;
    return showsNews() ? kWideSidebarWidth : kFullSidebarWidth;
}

void ServerListScreenState::showNews() {
    showNote(QStringLiteral("Новости уже отображаются справа"));
}

void ServerListScreenState::logout() {
    // signOut() sets the flag before its first wait, so a second press cannot clear the session
    // twice at once.
    if (m_signingOut)
        return;
    signOut();
}

QCoro::Task<> ServerListScreenState::signOut() {
    QPointer<ServerListScreenState> self(this);
    // Also holds back join links: joinLinkedServer() starts nothing while this is set.
    m_signingOut = true;
    // Stopped before the session is cleared, so that no new poll begins during the wait.
    stopPolling();
    if (settings().stopWatcher)
        settings().stopWatcher(this);
    const auto cleared = co_await SessionManager::clearSession();
    if (!isShown(self))
        co_return;
    m_signingOut = false;
    if (!cleared)
        co_return; // the window stays; polling and the watcher are already stopped
    if (Navigator *stack = navigator())
        stack->replaceAll(QStringLiteral("/login"));
}

// --- settings ------------------------------------------------------------------------------------

void ServerListScreenState::openSettings() {
    if (isShown())
        emit settingsRequested();
}
