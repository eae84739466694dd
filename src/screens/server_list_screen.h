#pragma once

#include "screen_state.h"
#include "server_list_model.h"

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <expected>
#include <functional>

// The main window: the master list polled every 8 seconds, the server cards and the start of the game
// client, the frame with sidebar and news laid out by the available width, sign-out, and the settings
// dialog. Lives exactly as long as the screen is on the navigation stack.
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

public:
    static constexpr std::chrono::milliseconds kPollInterval{8000};
    // After a start of the game client the play buttons stay disabled this long, so that a double
    // click starts one client.
    static constexpr std::chrono::milliseconds kLaunchSettle{1500};

    // Breakpoints of the frame, on the width available to the page.
    static constexpr qreal kFullSidebarFrom = 720;
    static constexpr qreal kNewsFrom = 980;
    static constexpr int kCompactSidebarWidth = 82;
    static constexpr int kFullSidebarWidth = 190;
    static constexpr int kWideSidebarWidth = 232;
    static constexpr int kNewsWidth = 320;

    using StartProcess = std::function<std::expected<void, QString>(const QString &, const QStringList &)>;

    // Production values by default; tests change them. Nothing outside the code can.
    struct Settings {
        Settings();
        std::chrono::milliseconds pollInterval = kPollInterval;
        std::chrono::milliseconds launchSettle = kLaunchSettle;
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

    // One refresh of the master list; a refresh while another is in flight is dropped.
    void fetchServers(bool silent);
    // The refresh button and the banner's "Повторить".
    Q_INVOKABLE void refresh() { fetchServers(false); }
    // The play button of the card in `row`.
    Q_INVOKABLE void launch(int row);
    Q_INVOKABLE QColor stateColor(int state, const QColor &errorColor) const;
    Q_INVOKABLE void showNews();
    // The sidebar's settings entry: the page opens its settings dialog, one at a time.
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void logout();

    static QString avatarTextFor(const QString &name);
    static QString headerTimeText(const QDateTime &updated);

signals:
    void userNameChanged();
    void listChanged();
    void isFetchingChanged();
    void isLaunchingChanged();
    void layoutChanged();
    void settingsRequested();

protected:
    void opened() override;
    // Polling and the session watcher stop.
    void left() override;

private:
    QCoro::Task<> fetch(bool silent);
    QCoro::Task<> loadUser();
    QCoro::Task<> launchClient(ServerEntry entry);
    QCoro::Task<> signOut();
    void setFetching(bool fetching, bool shown);
    void setLaunching(bool launching);
    void showNote(const QString &text);
    void stopPolling();

    ServerListModel m_servers;
    QTimer m_pollTimer;
    QString m_userName = QStringLiteral("Игрок");
    QString m_errorText;
    QDateTime m_lastUpdated;
    bool m_isLoading = true;
    bool m_isFetching = false;
    bool m_fetchShown = false;
    bool m_isLaunching = false;
    bool m_signingOut = false;
    qreal m_availableWidth = 0;
};
