/*
 * Keeps the state behind the main window: it polls the master list, picks the rows to show, and
 * keeps search, favourites, recent servers, the install bar and sign-out in step with them.
 * opened() connects the installer, the game client and the link inbox, then starts the loads and
 * both timers; left() stops the timers and the session watcher. A refresh runs from fetchServers()
 * through fetch() to showServers(), which puts the rows into the model, and a changed query gets
 * there through changeQuery(). Coroutines that wait hold a QPointer to the screen and check
 * isShown() before they touch members again, since the screen may be gone by then.
 */
#include "servers/server_list_screen.h"

#include "account/auth_watcher.h"
#include "account/session_manager.h"
#include "game/game_client.h"
#include "game/game_installer.h"
#include "game/install_texts.h"
#include "servers/link_inbox.h"
#include "servers/master_list.h"
#include "ui/navigator.h"
#include "ui/notes.h"
#include "utils/display_text.h"
#include "utils/release_aside.h"

#include <QCoroTimer>
#include <QQmlEngine>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// Ends in a colon and a space because fetch() appends the error of the failed refresh to it.
const QString kRefreshFailed = QStringLiteral("Не удалось обновить мастер-лист: ");

} // namespace

// One instance, made at the first call and shared by every screen. The two intervals are read when
// a screen is constructed, so a later change does not reach that screen; the clock and the watcher
// hooks are read at each use.
ServerListScreenState::Settings &ServerListScreenState::settings() {
    static Settings instance;
    return instance;
}

ServerListScreenState::Settings::Settings()
    : startWatcher(AuthWatcher::start), stopWatcher(AuthWatcher::stop) {}

// The timers only get their intervals and slots here and start in opened(). Polls are silent, so
// they do not show as a refresh the player asked for.
ServerListScreenState::ServerListScreenState(QObject *parent) : ScreenState(parent), m_servers(this) {
    m_pollTimer.setInterval(settings().pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { fetchServers(true); });
    m_releaseTimer.setInterval(settings().releaseCheckInterval);
    connect(&m_releaseTimer, &QTimer::timeout, this, [] { GameInstaller::instance().startLookForRelease(); });
}

void ServerListScreenState::left() {
    stopPolling();
    // The hook may be empty, and calling an empty std::function throws std::bad_function_call.
    if (settings().stopWatcher)
        settings().stopWatcher(this);
}

// Each connection is made before the call that may change or read the same state: the installer's
// signals before startRefresh(), the client's before followClient(). The other way round, a change
// in between would go unnoticed.
void ServerListScreenState::opened() {
    if (settings().startWatcher)
        settings().startWatcher(this);
    GameInstaller &installer = GameInstaller::instance();
    connect(&installer, &GameInstaller::changed, this, &ServerListScreenState::installChanged);
    connect(&installer, &GameInstaller::progressChanged, this, &ServerListScreenState::installChanged);
    installer.startRefresh();
    // The game client outlives the window: one started from an earlier window may run still.
    GameClient &client = GameClient::instance();
    connect(&client, &GameClient::runningChanged, this, &ServerListScreenState::followClient);
    // An empty end text shows no note. With `this` as the context object, the connection ends
    // together with the screen.
    connect(&client, &GameClient::ended, this, [this](veltrana::platform::ProcessEnd end) {
        if (const QString text = GameClient::endText(end); !text.isEmpty() && isShown())
            showNote(text);
    });
    followClient();
    loadUser();
    // The stored preferences and the master list may arrive in either order, as loadBrowser() and
    // a successful fetch() both end up in showServers().
    loadBrowser();
    fetchServers(false);
    m_pollTimer.start();
    m_releaseTimer.start();
    // This covers links that arrive from now on; one that is waiting already is taken up by the
    // joinLinkedServer() at the end of fetch().
    if (LinkInbox *inbox = LinkInbox::forEngine(qmlEngine(this)))
        connect(inbox, &LinkInbox::arrived, this, &ServerListScreenState::joinLinkedServer);
}

// Holds off later polls and release checks only; a fetch already in flight goes on.
void ServerListScreenState::stopPolling() {
    m_pollTimer.stop();
    m_releaseTimer.stop();
}

void ServerListScreenState::refreshAll() {
    refresh();
    if (isShown())
        GameInstaller::instance().startLookForRelease();
}

// --- master list ---------------------------------------------------------------------------------

QString ServerListScreenState::headerTimeText(const QDateTime &updated) {
    // The time is invalid until the first successful refresh. A failed one leaves the earlier time
    // in place, so the header keeps telling how old the list is.
    if (!updated.isValid())
        return QStringLiteral("Статус обновляется автоматически");
    return QStringLiteral("Обновлено ") + updated.time().toString(QStringLiteral("HH:mm:ss"));
}

QString ServerListScreenState::updatedText() const {
    return headerTimeText(m_lastUpdated);
}

// Both flags go in as one value with one signal, since isFetching and isRefreshing share
// isFetchingChanged and isRefreshing is made of the two.
void ServerListScreenState::setFetching(bool fetching, bool shown) {
    auto fetch = std::tie(m_isFetching, m_fetchShown);
    setAndNotify(fetch, std::tuple(fetching, shown), &ServerListScreenState::isFetchingChanged);
}

// m_isFetching lets one fetch through at a time, so an older answer cannot overwrite a newer one.
void ServerListScreenState::fetchServers(bool silent) {
    if (m_isFetching) {
        // Dropped; a press during a background poll shows that poll as the refresh it asked for.
        if (!silent)
            setFetching(true, true);
        return;
    }
    // The task is not awaited: a QCoro task runs at once up to its first wait, so m_isFetching is
    // already set when this call returns, and the rest goes on by itself.
    fetch(silent);
}

// A success replaces the list, its rows and the time; a failure sets the error text and leaves the
// last list on show.
QCoro::Task<> ServerListScreenState::fetch(bool silent) {
    QPointer<ServerListScreenState> self(this);
    setFetching(true, !silent);
    // m_isLoading starts as true, so this matters after a first refresh that failed: asking again
    // by hand with an empty list brings the loading state back, while a background poll does not.
    if (!silent && m_all.isEmpty() && !m_isLoading) {
        m_isLoading = true;
        emit listChanged();
    }

    // What did not change since the last list stays the same entries, which the rows compare at once.
    // The servers the query in force shows are picked on the worker too, so that filtering and ordering
    // thousands of them takes nothing from the frames; a query or favourite changed meanwhile picks them
    // again here.
    const ServerQuery query = m_query;
    // The worker gets its own copies of the query and the favourites, as the members may change
    // while it runs. The same copies tell afterwards whether its pick still holds.
    const QSet<QString> favourites = m_servers.favourites();
    MasterListService::Shape pick;
    // The recent view takes its rows from m_recent, so there is nothing to pick for it.
    if (!m_showsRecent)
        pick = [query, favourites](const QList<ServerEntry> &all) {
            return shownServers(all, query, favourites);
        };
    const auto servers = co_await MasterListService::fetch(m_all, std::move(pick));
    if (!isShown(self))
        co_return;

    m_isLoading = false;
    // Without a manifest, Play waits for the game's executable: put there meanwhile, it is found here.
    GameInstaller::instance().lookForExecutable();
    if (servers) {
        releaseAside(std::exchange(m_all, servers->servers));
        // The pick counts only if view, query and favourites are as they were at the start. Text
        // typed during the fetch makes m_query differ, nullopt is passed, and showServers() picks
        // again with the new text.
        const bool pickedStands = !m_showsRecent && m_query == query && m_servers.favourites() == favourites;
        showServers(ServerListModel::Current::FollowsServer,
                    pickedStands ? std::optional(servers->shaped) : std::nullopt);
        m_errorText.clear();
        m_lastUpdated = settings().now();
        m_hasList = true;
        if (m_linkAsked) {
            // The asked server as the list now has it (its players); one no longer listed stays asked
            // about and starts nothing.
            const auto listed = std::find_if(m_all.cbegin(), m_all.cend(), [this](const ServerEntry &entry) {
                return entry.hasKeyOf(*m_linkAsked);
            });
            if (listed != m_all.cend() && !listed->isSameEntry(*m_linkAsked)) {
                m_linkAsked = *listed;
                emit linkAskedChanged();
            }
        }
    } else {
        m_errorText = kRefreshFailed + servers.error();
    }
    // Cleared before the signal and the link below, so that a refresh started in answer to them is
    // not dropped as a second one in flight.
    setFetching(false, false);
    emit listChanged();
    // A join link that came before the list was here gets its turn now.
    joinLinkedServer();
}

// Without a name, or with one that has nothing left to draw, m_userName keeps its default.
QCoro::Task<> ServerListScreenState::loadUser() {
    QPointer<ServerListScreenState> self(this);
    const std::optional<QString> name = SessionManager::getUsername();
    if (!isShown(self) || !name)
        co_return;
    const QString shown = display::text(*name); // only what the sidebar draws; the session keeps the name
    if (shown.isEmpty())
        co_return;
    setAndNotify(m_userName, shown, &ServerListScreenState::userNameChanged);
}

// --- search, filters, sort, favourites and recent servers -----------------------------------------

QCoro::Task<> ServerListScreenState::loadBrowser() {
    QPointer<ServerListScreenState> self(this);
    BrowserPreferences::Stored stored = co_await BrowserPreferences::load();
    if (!isShown(self))
        co_return;
    stored.query.search = m_query.search; // what was typed meanwhile stays
    m_favourites = std::move(stored.favourites);
    m_recent = std::move(stored.recent);
    // The model gets the keys before showServers() runs, because the rows are picked with
    // m_servers.favourites() and not with m_favourites.
    const QList<QString> keys = m_favourites.keys();
    m_servers.setFavourites(QSet<QString>(keys.begin(), keys.end()));
    // Set directly, as changeQuery() would write the values just read back to the store.
    m_query = stored.query;
    emit queryChanged();
    showServers();
}

// Fills the model for the view in force. `picked` counts only in the master list's view; the
// recent view builds its rows anew each time.
void ServerListScreenState::showServers(ServerListModel::Current current,
                                        std::optional<QList<ServerEntry>> picked) {
    if (!m_showsRecent) {
        m_servers.apply(picked ? *picked : shownServers(m_all, m_query, m_servers.favourites()), current);
        // Takes the start times and the unlisted marks of the recent view off the cards.
        m_servers.setRecent({}, {});
    } else {
        // The pointers lead into m_all, which must not change before the rows are built. If two
        // entries share a key, the later one is found.
        QHash<QString, const ServerEntry *> listed;
        for (const ServerEntry &entry : std::as_const(m_all))
            listed.insert(entry.key(), &entry);
        QList<ServerEntry> rows;
        QHash<QString, QString> when;
        QSet<QString> unlisted;
        const QDateTime now = settings().now();
        for (const BrowserPreferences::Recent &recent : m_recent) {
            const QString key = recent.key();
            // A recent server still in the master list shows its present entry. One that has left
            // it is rebuilt from the stored object and name and marked as unlisted, so it keeps
            // its place in the order.
            if (const ServerEntry *entry = listed.value(key)) {
                rows.append(*entry);
            } else {
                QJsonObject object = recent.server;
                object.insert(QStringLiteral("name"), recent.name);
                rows.append(ServerEntry(object));
                unlisted.insert(key);
            }
            when.insert(key, BrowserPreferences::whenText(recent.at, now));
        }
        m_servers.setRecent(when, unlisted);
        m_servers.apply(rows, current);
    }
    // Comes after apply(), since summaryText and nothingFound read the model's row count.
    emit shownChanged();
}

// An equal query ends here, so a control that writes its value back causes neither a new pick nor
// another signal.
void ServerListScreenState::changeQuery(const ServerQuery &query) {
    if (query == m_query)
        return;
    // The search text is left out of the test: typing saves nothing, while switching a filter or
    // the sort does.
    const bool store = query.sort != m_query.sort || query.onlineOnly != m_query.onlineOnly ||
                       query.freeOnly != m_query.freeOnly || query.favouritesOnly != m_query.favouritesOnly;
    m_query = query;
    emit queryChanged();
    showServers();
    if (store)
        BrowserPreferences::saveQuery(m_query); // a store that cannot be written keeps the choice for now
}

void ServerListScreenState::setSearchText(const QString &text) {
    changeQueryMember(&ServerQuery::search, text);
}

void ServerListScreenState::setOnlineOnly(bool on) {
    changeQueryMember(&ServerQuery::onlineOnly, on);
}

void ServerListScreenState::setFreeOnly(bool on) {
    changeQueryMember(&ServerQuery::freeOnly, on);
}

void ServerListScreenState::setFavouritesOnly(bool on) {
    changeQueryMember(&ServerQuery::favouritesOnly, on);
}

void ServerListScreenState::setSortOrder(Sort sort) {
    // Sort takes its values from ServerSort, so the cast needs no table.
    changeQueryMember(&ServerQuery::sort, ServerSort(sort));
}

// The view is not part of ServerQuery, so switching it saves nothing, though it shares
// queryChanged with the query.
void ServerListScreenState::setShowsRecent(bool on) {
    if (on == m_showsRecent)
        return;
    m_showsRecent = on;
    emit queryChanged();
    showServers();
}

// All members change in one changeQuery(), so the rows are picked once instead of once for each
// filter. The sort order stays.
void ServerListScreenState::clearSearch() {
    ServerQuery query = m_query;
    query.search.clear();
    query.onlineOnly = query.freeOnly = query.favouritesOnly = false;
    changeQuery(query);
}

QString ServerListScreenState::summaryText() const {
    qint64 players = 0;
    // Counts the whole master list, whatever the filters show. A negative count adds nothing: 10,
    // -1 and 5 make 15.
    for (const ServerEntry &entry : std::as_const(m_all))
        players += std::max<qint64>(entry.playerCount(), 0);
    const QString playersText = QStringLiteral(" · Игроков: ") + QString::number(players);
    if (m_showsRecent)
        return QStringLiteral("Недавние: ") + QString::number(m_servers.count()) + playersText;
    return QStringLiteral("Серверов: %1 из %2").arg(m_servers.count()).arg(m_all.size()) + playersText;
}

void ServerListScreenState::toggleFavourite(int row) {
    if (row < 0 || row >= m_servers.count())
        return;
    const ServerEntry entry = m_servers.entry(row);
    // remove() tells whether the key was there: if so, the favourite is now gone; if not, it is
    // added with its address.
    if (!m_favourites.remove(entry.key()))
        m_favourites.insert(entry.key(), BrowserPreferences::addressOf(entry));
    const QList<QString> keys = m_favourites.keys();
    m_servers.setFavourites(QSet<QString>(keys.begin(), keys.end()));
    // Picks again at once, as favourites come first in every order; with the favourites filter on,
    // a server just removed leaves the list.
    showServers();
    BrowserPreferences::saveFavourites(m_favourites);
}

// The entry comes by value because the coroutine outlives the caller's copy, and the time is taken
// before the first wait, so it is that of the start. The start is saved even if the screen closes
// meanwhile; only the update of the rows needs the screen.
QCoro::Task<> ServerListScreenState::recordStart(ServerEntry entry) {
    QPointer<ServerListScreenState> self(this);
    const QDateTime at = settings().now();
    // From what is stored, so that a start before the stored list was read loses none of it.
    BrowserPreferences::Stored stored = co_await BrowserPreferences::load();
    const auto recent = BrowserPreferences::withStart(std::move(stored.recent), entry, at);
    co_await BrowserPreferences::saveRecent(recent);
    if (!isShown(self))
        co_return;
    m_recent = recent;
    if (m_showsRecent)
        showServers();
}

// --- cards ---------------------------------------------------------------------------------------

QColor ServerListScreenState::stateColor(int state, const QColor &errorColor) const {
    return ServerEntry::stateColor(static_cast<ServerEntry::State>(state), errorColor);
}

void ServerListScreenState::followClient() {
    const GameClient &client = GameClient::instance();
    // An empty key stands for no running client, which clears the mark from the card that had it.
    m_servers.setPlaying(client.isRunning() ? client.key() : QString());
}

void ServerListScreenState::showNote(const QString &text) {
    // Without Notes for this engine the text is dropped.
    if (Notes *notes = Notes::forEngine(qmlEngine(this)))
        notes->show(text);
}

// --- the game's installation -----------------------------------------------------------------------

QString ServerListScreenState::installTitle() const { return installtext::title(GameInstaller::instance()); }

QString ServerListScreenState::installDetails() const {
    return installtext::details(GameInstaller::instance());
}

// --- frame ---------------------------------------------------------------------------------------

QString ServerListScreenState::avatarTextFor(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("?");
    // Cuts by grapheme and not by QChar, so a letter with a combining mark stays whole: for "й"
    // written as two code units the boundary is 2 and both are kept. Should no boundary be found,
    // the whole name is used.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

void ServerListScreenState::setAvailableWidth(qreal width) {
    setAndNotify(m_availableWidth, width, &ServerListScreenState::layoutChanged);
}

// A width of 700 gives 82, 800 gives 190, and 980 gives 232, because the news column appears from
// there on.
int ServerListScreenState::sidebarWidth() const {
    if (compactSidebar())
        return kCompactSidebarWidth;
    return showsNews() ? kWideSidebarWidth : kFullSidebarWidth;
}

void ServerListScreenState::showNews() {
    showNote(QStringLiteral("Новости уже отображаются справа"));
}

void ServerListScreenState::logout() {
    // signOut() sets the flag before it does anything else, so a second press is ignored while a
    // sign-out is under way.
    if (m_signingOut)
        return;
    signOut();
}

// Polling and the watcher stop before the session is cleared, so neither timer nor watcher acts on
// a session that is going away. left() may stop them again later; stopping a stopped timer does
// nothing.
QCoro::Task<> ServerListScreenState::signOut() {
    QPointer<ServerListScreenState> self(this);
    m_signingOut = true;
    stopPolling();
    if (settings().stopWatcher)
        settings().stopWatcher(this);
    const auto cleared = SessionManager::clearSession();
    if (!isShown(self))
        co_return;
    m_signingOut = false;
    if (!cleared)
        co_return; // the window stays; polling and the watcher are already stopped
    // Must stay the last step: it takes this screen off the stack, and the screen lives no longer
    // than its place there.
    if (Navigator *stack = navigator())
        stack->replaceAll(QStringLiteral("/login"));
}

// --- settings ------------------------------------------------------------------------------------

void ServerListScreenState::openSettings() {
    if (isShown())
        emit settingsRequested();
}
