// The game's start from the server list: a card's play button, or a join link handed over by another
// launcher process (ServerListScreenState, server_list_screen.h). The client started is followed by
// GameClient: while it runs nothing else starts.
#include "servers/server_list_screen.h"

#include "account/session_manager.h"
#include "game/game_client.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "servers/join_link.h"
#include "servers/link_inbox.h"
#include "utils/display_text.h"
#include "utils/error_text.h"

#include <QQmlEngine>

#include <algorithm>
#include <utility>

namespace {

const QString kLaunchFailed = QStringLiteral("Не удалось запустить игру: ");
const QString kLinkUnavailable = QStringLiteral("Сервер из ссылки недоступен");
const QString kGameNotFound =
    QStringLiteral("Файлы игры не найдены. Проверьте папку установки в настройках.");

} // namespace

void ServerListScreenState::setLaunching(bool launching) {
    setAndNotify(m_isLaunching, launching, &ServerListScreenState::isLaunchingChanged);
}

void ServerListScreenState::launch(int row) {
    if (row < 0 || row >= m_servers.count() || m_servers.isUnlisted(row))
        return;
    start(m_servers.entry(row));
}

void ServerListScreenState::start(const ServerEntry &entry) {
    if (m_isLaunching)
        return;
    // The play buttons are disabled meanwhile; a join link or a key press is refused here.
    if (const QString blocked = GameInstaller::instance().playBlockedReason(); !blocked.isEmpty()) {
        showNote(blocked);
        return;
    }
    launchClient(entry);
}

void ServerListScreenState::joinLinkedServer() {
    if (!isShown() || !m_hasList || m_signingOut)
        return; // the link waits for the master list
    LinkInbox *inbox = LinkInbox::forEngine(qmlEngine(this));
    const std::optional<JoinLink> link = inbox ? inbox->take() : std::nullopt;
    if (!link)
        return;
    // One game at a time: the link is not asked about while the game runs.
    if (GameClient::instance().isRunning()) {
        showNote(GameClient::kAlreadyRunning);
        return;
    }
    // Only a server of the master list, whatever the filters show: the session goes to no other.
    const auto listed = std::find_if(m_all.cbegin(), m_all.cend(), [&link](const ServerEntry &entry) {
        return joinlink::names(*link, entry.ip(), entry.gamePort());
    });
    if (listed == m_all.cend() || !listed->isOnline()) {
        showNote(kLinkUnavailable);
        return;
    }
    // A link may come from any web page: the player says whether it plays.
    m_linkAsked = *listed;
    emit linkAskedChanged();
}

QString ServerListScreenState::linkTitle() const {
    if (!m_linkAsked)
        return {};
    return QStringLiteral("Подключиться к серверу «") + display::quoted(m_linkAsked->displayName()) +
           QStringLiteral("»?");
}

QString ServerListScreenState::linkAddress() const {
    if (!m_linkAsked)
        return {};
    QString host = m_linkAsked->ip();
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']';
    return QStringLiteral("Адрес: ") + display::quoted(host + u':' + m_linkAsked->gamePort());
}

QString ServerListScreenState::linkDetails() const {
    return m_linkAsked ? m_linkAsked->details() : QString();
}

void ServerListScreenState::playLinkedServer() {
    const std::optional<ServerEntry> asked = std::exchange(m_linkAsked, std::nullopt);
    if (!asked)
        return;
    emit linkAskedChanged();
    const auto listed = std::find_if(m_all.cbegin(), m_all.cend(),
                                     [&asked](const ServerEntry &entry) { return entry.hasKeyOf(*asked); });
    if (listed == m_all.cend() || !listed->isOnline()) {
        showNote(kLinkUnavailable);
        return;
    }
    start(*listed);
}

void ServerListScreenState::dismissLink() {
    if (std::exchange(m_linkAsked, std::nullopt))
        emit linkAskedChanged();
}

QCoro::Task<> ServerListScreenState::launchClient(ServerEntry entry) {
    QPointer<ServerListScreenState> self(this);
    setLaunching(true);

    QString note;
    bool started = false;
    const auto executable = InstallFolder::resolveExecutable();
    // The client receives the session's token: it starts only as the signed release has it.
    game::Result<void> genuine;
    if (executable && *executable) {
        QCoro::Task<game::Result<void>> checking = GameInstaller::instance().checkExecutable(**executable);
        genuine = co_await checking;
        if (!isShown(self))
            co_return;
    }
    if (!executable) {
        note = kLaunchFailed + errortext::storage(executable.error());
    } else if (!*executable) {
        note = kGameNotFound;
    } else if (!genuine) {
        note = genuine.error();
    } else {
        const QString name = entry.name();
        const std::optional<QString> token = SessionManager::getToken();
        const std::optional<QString> username = SessionManager::getUsername();
        // The reason of a failure names the program at most, never an argument.
        const auto process =
            GameClient::instance().start(**executable, entry.gameArguments(token, username), entry.key());
        started = process.has_value();
        if (started)
            recordStart(entry);
        note = started ? QStringLiteral("Запускаем ") + display::quoted(name) + QStringLiteral("…")
               : process.error() == GameClient::kAlreadyRunning
                   ? process.error()
                   : kLaunchFailed + display::text(process.error());
    }
    if (!isShown(self))
        co_return;
    showNote(note);
    // The play buttons stay disabled while the client runs (GameClient, through the installer).
    setLaunching(false);
    if (!started)
        co_return;
    const auto window = GameStartPreferences::loadWindowOnStart();
    if (window && *window == WindowOnStart::Minimize)
        emit minimizeRequested();
}
