#pragma once

#include "servers/browser_preferences.h"
#include "servers/server_list_model.h"
#include "servers/server_query.h"
#include "ui/screen_state.h"

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

// The main window: the master list polled every 8 seconds, the server cards and the start of the game
// client (refused while the game's installer blocks it or the client runs; its card says so, and an end
// with an error code is told), the bar of the game's installation (the installer looks at the install
// folder once the window opens, and asks the host for a newer release of the game every few minutes while
// the window is shown, and on F5), the frame with sidebar and news laid
// out by the available width, sign-out, and the settings dialog. Lives exactly as long as the screen is
// on the navigation stack. The game's start and join links are in server_launch.cpp; the install bar's
// texts come from game/install_texts.h.
class ServerListScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ServerListModel *servers READ servers CONSTANT FINAL)
    Q_PROPERTY(QString userName READ userName NOTIFY userNameChanged FINAL)
    Q_PROPERTY(QString avatarText READ avatarText NOTIFY userNameChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY listChanged FINAL)
    Q_PROPERTY(QString updatedText READ updatedText NOTIFY listChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY listChanged FINAL)
    Q_PROPERTY(bool isFetching READ isFetching NOTIFY isFetchingChanged FINAL)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isFetchingChanged FINAL)
    Q_PROPERTY(bool isLaunching READ isLaunching NOTIFY isLaunchingChanged FINAL)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool compactSidebar READ compactSidebar NOTIFY layoutChanged FINAL)
    Q_PROPERTY(int sidebarWidth READ sidebarWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool showsNews READ showsNews NOTIFY layoutChanged FINAL)
    Q_PROPERTY(int newsWidth READ newsWidth CONSTANT FINAL)
    // The server browser: what of the master list is shown, and in which order.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY queryChanged FINAL)
    Q_PROPERTY(bool onlineOnly READ onlineOnly WRITE setOnlineOnly NOTIFY queryChanged FINAL)
    Q_PROPERTY(bool freeOnly READ freeOnly WRITE setFreeOnly NOTIFY queryChanged FINAL)
    Q_PROPERTY(bool favouritesOnly READ favouritesOnly WRITE setFavouritesOnly NOTIFY queryChanged FINAL)
    Q_PROPERTY(Sort sortOrder READ sortOrder WRITE setSortOrder NOTIFY queryChanged FINAL)
    Q_PROPERTY(bool showsRecent READ showsRecent WRITE setShowsRecent NOTIFY queryChanged FINAL)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY shownChanged FINAL)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY shownChanged FINAL)
    Q_PROPERTY(bool nothingFound READ nothingFound NOTIFY shownChanged FINAL)
    // The bar of the game's installation above the list (GameInstall gives the phase and the buttons).
    Q_PROPERTY(QString installTitle READ installTitle NOTIFY installChanged FINAL)
    Q_PROPERTY(QString installDetails READ installDetails NOTIFY installChanged FINAL)
    // The server of a join link, asked about before it starts (the page's link dialog).
    Q_PROPERTY(bool linkAsked READ linkAsked NOTIFY linkAskedChanged FINAL)
    Q_PROPERTY(QString linkTitle READ linkTitle NOTIFY linkAskedChanged FINAL)
    Q_PROPERTY(QString linkAddress READ linkAddress NOTIFY linkAskedChanged FINAL)
    Q_PROPERTY(QString linkDetails READ linkDetails NOTIFY linkAskedChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kPollInterval{8000};
    // How often the game's host is asked whether a newer release of the game came out.
    static constexpr std::chrono::milliseconds kReleaseCheckInterval{std::chrono::minutes(5)};

    // Breakpoints of the frame, on the width available to the page.
    static constexpr qreal kFullSidebarFrom = 720;
    static constexpr qreal kNewsFrom = 980;
    static constexpr int kCompactSidebarWidth = 82;
    static constexpr int kFullSidebarWidth = 190;
    static constexpr int kWideSidebarWidth = 232;
    static constexpr int kNewsWidth = 320;

    // The orders of the list, as QML sees them.
    enum Sort {
        MasterOrder = int(ServerSort::MasterOrder),
        ByName = int(ServerSort::Name),
        ByPlayers = int(ServerSort::Players),
    };
    Q_ENUM(Sort)

    using StartProcess = std::function<std::expected<void, QString>(const QString &, const QStringList &)>;

    // Production values by default; tests change them. Nothing outside the code can.
    struct Settings {
        Settings();
        std::chrono::milliseconds pollInterval = kPollInterval;
        std::chrono::milliseconds releaseCheckInterval = kReleaseCheckInterval;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        // The session watcher runs while the main window is shown; stopping names the screen that
        // started it.
        std::function<void(QObject *)> startWatcher;
        std::function<void(const QObject *)> stopWatcher;
    };
    static Settings &settings();

    explicit ServerListScreenState(QObject *parent = nullptr);

    ServerListModel *servers() { return &m_servers; }
    QString userName() const { return m_userName; }
    // The first user-perceived character of the name in upper case, "?" for no name.
    QString avatarText() const { return avatarTextFor(m_userName); }
    QString errorText() const { return m_errorText; }
    QDateTime lastUpdated() const { return m_lastUpdated; }
    // "Обновлено HH:MM:SS" after a successful refresh, before it "Статус обновляется автоматически".
    QString updatedText() const;
    bool isLoading() const { return m_isLoading; }
    bool isFetching() const { return m_isFetching; }
    // A refresh that was asked for (at opening or by hand) is under way; background polls do not show.
    bool isRefreshing() const { return m_isFetching && m_fetchShown; }
    bool isLaunching() const { return m_isLaunching; }

    qreal availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(qreal width);
    bool compactSidebar() const { return m_availableWidth < kFullSidebarFrom; }
    int sidebarWidth() const;
    bool showsNews() const { return m_availableWidth >= kNewsFrom; }
    int newsWidth() const { return kNewsWidth; }

    QString searchText() const { return m_query.search; }
    void setSearchText(const QString &text);
    bool onlineOnly() const { return m_query.onlineOnly; }
    void setOnlineOnly(bool on);
    bool freeOnly() const { return m_query.freeOnly; }
    void setFreeOnly(bool on);
    bool favouritesOnly() const { return m_query.favouritesOnly; }
    void setFavouritesOnly(bool on);
    Sort sortOrder() const { return Sort(m_query.sort); }
    void setSortOrder(Sort sort);
    // The last servers started, newest first, in place of the master list.
    bool showsRecent() const { return m_showsRecent; }
    void setShowsRecent(bool on);
    // "Серверов: 6 из 9 · Игроков: 144": shown, in the master list, and the players of them all.
    QString summaryText() const;
    // Servers in the master list of the last refresh.
    int totalCount() const { return int(m_all.size()); }
    // The master list has servers but the search or the filters leave none.
    bool nothingFound() const { return !m_all.isEmpty() && m_servers.count() == 0; }
    // Empties the search and turns every filter off.
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void toggleFavourite(int row);

    // One refresh of the master list; a refresh while another is in flight is dropped.
    void fetchServers(bool silent);
    // The refresh button and the banner's "Повторить".
    Q_INVOKABLE void refresh() { fetchServers(false); }
    // F5: the master list, and whether the game's host has a newer release, at once.
    Q_INVOKABLE void refreshAll();
    // The play button of the card in `row`.
    Q_INVOKABLE void launch(int row);
    // The join link waiting for the main window, once the master list is here: the listed server it
    // names is asked about (linkAsked); a server not listed or not online is not, and starts nothing.
    // A link that comes while one is asked about takes its place.
    void joinLinkedServer();
    bool linkAsked() const { return m_linkAsked.has_value(); }
    // "Подключиться к серверу «NAME»?"
    QString linkTitle() const;
    // "Адрес: HOST:PORT", as the master list gives them.
    QString linkAddress() const;
    // The players and version line of the server's card.
    QString linkDetails() const;
    // The player's answer: the asked server starts as by its play button, when the master list still
    // has it online; or nothing starts.
    Q_INVOKABLE void playLinkedServer();
    Q_INVOKABLE void dismissLink();
    Q_INVOKABLE QColor stateColor(int state, const QColor &errorColor) const;
    Q_INVOKABLE void showNews();
    // The sidebar's settings entry: the page opens its settings dialog, one at a time.
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void logout();

    // The first line of the installation bar: what the game's installation is doing or needs.
    QString installTitle() const;
    // The second line: the size to download, or how far the release's download is ("1.2 МБ из 350.0 МБ
    // (0 %) · 2.5 МБ/с · осталось 2 мин").
    QString installDetails() const;

    static QString avatarTextFor(const QString &name);
    static QString headerTimeText(const QDateTime &updated);

signals:
    void userNameChanged();
    void listChanged();
    void isFetchingChanged();
    void isLaunchingChanged();
    void layoutChanged();
    void settingsRequested();
    void queryChanged();
    void shownChanged();
    void installChanged();
    void linkAskedChanged();
    // The game client has started and the player chose to have the window minimised then.
    void minimizeRequested();

protected:
    void opened() override;
    // Polling and the session watcher stop.
    void left() override;

private:
    QCoro::Task<> fetch(bool silent);
    QCoro::Task<> loadUser();
    // What every start goes through: nothing while a start settles.
    void start(const ServerEntry &entry);
    QCoro::Task<> launchClient(ServerEntry entry);
    QCoro::Task<> signOut();
    QCoro::Task<> loadBrowser();
    QCoro::Task<> recordStart(ServerEntry entry);
    // Shows what the query and the view ask for of the master list. A refresh keeps the view's current
    // server current; another query keeps the view's current row. `picked`: the servers of the master
    // list that the query in force shows, when they were picked already (by the refresh's worker).
    void showServers(ServerListModel::Current current = ServerListModel::Current::StaysOnRow,
                     std::optional<QList<ServerEntry>> picked = std::nullopt);
    // Changes the query (and stores the sort and filters when `stored`), then shows its servers.
    void changeQuery(const ServerQuery &query);
    // changeQuery() with one member of the query set to `value`.
    template <typename Value> void changeQueryMember(Value ServerQuery::*member, Value value) {
        ServerQuery query = m_query;
        query.*member = std::move(value);
        changeQuery(query);
    }
    void setFetching(bool fetching, bool shown);
    void setLaunching(bool launching);
    void showNote(const QString &text);
    void stopPolling();
    // The card of the server the game client runs for, from GameClient.
    void followClient();

    ServerListModel m_servers;
    QList<ServerEntry> m_all; // the master list of the last successful refresh
    ServerQuery m_query;
    bool m_showsRecent = false;
    QHash<QString, QJsonObject> m_favourites;
    QList<BrowserPreferences::Recent> m_recent;
    QTimer m_pollTimer;
    QTimer m_releaseTimer; // asks for a newer release of the game
    QString m_userName = QStringLiteral("Игрок");
    QString m_errorText;
    QDateTime m_lastUpdated;
    bool m_isLoading = true;
    bool m_isFetching = false;
    bool m_fetchShown = false;
    bool m_isLaunching = false;
    bool m_signingOut = false;
    bool m_hasList = false;                 // a refresh of the master list has succeeded
    std::optional<ServerEntry> m_linkAsked; // as the last refresh has it
    qreal m_availableWidth = 0;
};
