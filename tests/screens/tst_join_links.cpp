/*
 * Each test opens a main window on a test server that serves a master list, hands it start
 * arguments through the LinkInbox of the window's engine, and reads the outcome from the dialog,
 * the notes, the screen's state and the start records in a temporary game folder. Refreshes are
 * asked for by hand, so a test decides when a changed list arrives. GameClient is shared by the
 * whole process, which is why cleanup() waits for a started game to end before it takes down the
 * window, the folder and the settings. Absence can't be waited for, so those checks follow a fixed
 * delay or an event that shows the link was handled.
 */
#include "game/game_client.h"
#include "page_harness.h"
#include "servers/link_inbox.h"
#include "settings_guard.h"
#include "ui/notes.h"

#include <QDir>
#include <QQmlEngine>

using veltrana::test::gameArguments;
using veltrana::test::gameStarts;
using veltrana::test::holdGame;
using veltrana::test::installGame;
using veltrana::test::MainWindowHarness;
using veltrana::test::releaseGame;
using veltrana::test::SettingsGuard;
using veltrana::test::TlsTestServer;
using namespace std::chrono_literals;

// A join link handed to the running launcher: once the main window has the master list, the listed
// online server it names is asked about in a dialog (its name, address and players), and starts only
// with "Играть"; any other link asks nothing and starts nothing.
class TestJoinLinks : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams;
    std::unique_ptr<MainWindowHarness> m;
    // Holds the records of game starts that gameStarts() and gameArguments() read. It is new for
    // each test, so a count of starts never includes those of an earlier one.
    std::unique_ptr<QTemporaryDir> m_game;

    // Needs an open window, because the inbox is found through its QML engine. A failing QVERIFY
    // returns from this helper only: the test is marked failed, but its body runs on.
    void offer(const QStringList &arguments) const {
        LinkInbox *inbox = LinkInbox::forEngine(qmlEngine(m->window()));
        QVERIFY(inbox);
        inbox->offer(arguments);
    }
    // Gives the arguments only if there is exactly one start; none and several both give an empty
    // list. Comparing with a non-empty list therefore also proves that the game was started once.
    QStringList startedArguments() const {
        const QStringList starts = gameStarts(m_game->path());
        return starts.size() == 1 ? gameArguments(QDir(m_game->path()).filePath(starts.first()))
                                  : QStringList();
    }
    // A dialog that doesn't exist counts as not asking, so this can be polled before the page has
    // created it.
    bool asks() const {
        QObject *dialog = m->find(QStringLiteral("joinLinkDialog"));
        return dialog && dialog->property("opened").toBool();
    }
    // Not the opposite of asks(): the dialog must exist, and visible is read instead of opened. A
    // dialog that is visible but not yet, or no longer, opened satisfies neither of the two.
    bool closed() const {
        QObject *dialog = m->find(QStringLiteral("joinLinkDialog"));
        return dialog && !dialog->property("visible").toBool();
    }
    // Nothing of the game has started: a start would have written its arguments by now.
    void nothingStarted() const {
        // The wait gives an unwanted start time to leave its record. As the folder must be empty,
        // this can be used only before the first intended start of a test.
        QTest::qWait(300);
        QVERIFY(gameStarts(m_game->path()).isEmpty());
    }
    // The port is a string, while the player counts are numbers. The fixed maximum of 10 and
    // version "1" reappear in the expected details, such as "Игроки: 1 / 10  •  Версия 1".
    static QJsonObject server(const QString &name, const QString &ip, const QString &port,
                              const QString &state = QStringLiteral("online"), int players = 1) {
        return {{"state", state}, {"name", name}, {"players", players}, {"max_players", 10},
                {"version", "1"}, {"ip", ip},     {"game_port", port}};
    }
    // The order matters: launch(0) means Альфа, launch(1) means Бета, and servers[1] is replaced
    // to change Бета. Three entries are online, and the IPv6 one carries its brackets in "ip".
    static QJsonArray masterList() {
        return {server("Альфа", "192.0.2.1", "7001"), server("Бета", "192.0.2.2", "7002"),
                server("Гамма", "192.0.2.3", "7003", "maintenance"),
                server("Дельта", "192.0.2.4", "7004", "offline"), server("Шестой", "[2001:db8::5]", "7005")};
    }

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
    void init() {
        m_seams.emplace();
        // Long enough that no poll falls into a test; a list changes only through refresh(). The
        // guard above has to exist first, so that resetting it can undo this.
        ServerListScreenState::settings().pollInterval = 1h;
        m = std::make_unique<MainWindowHarness>();
        m_game = std::make_unique<QTemporaryDir>();
        // The game folder and the session are set up before a test opens the window. The token and
        // name stored here come back as "-token=tok-9" and "-username=ёж" in the expected
        // arguments.
        QVERIFY(m->useGameIn(m_game->path()));
        QVERIFY(m->storeSession(QStringLiteral("tok-9"), QStringLiteral("ёж")));
    }
    void cleanup() {
        // Lets a game kept running by holdGame() end. Without this and the wait below, GameClient
        // would still report a running game in the next test, and its links would be refused.
        releaseGame(m_game->path());
        QTRY_VERIFY_WITH_TIMEOUT(!GameClient::instance().isRunning(), 10000);
        // The window goes before the folder it uses, and the settings are put back last, when no
        // window is left to work with them.
        m.reset();
        m_game.reset();
        m_seams.reset();
    }

    // An empty title marks a row in which the link is turned away. For such a row the test reads
    // just the note; its address and started columns play no part.
    void linkAsksOnlyForAListedOnlineServer_data() {
        QTest::addColumn<QStringList>("arguments"); // of the later start
        QTest::addColumn<QString>("search");        // typed into the search field before
        QTest::addColumn<QString>("title");         // of the dialog; none: it does not open
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("started"); // the game's arguments after "Играть"
        QTest::addColumn<QString>("note");
        const QStringList none;
        const QString unavailable = QStringLiteral("Сервер из ссылки недоступен");
        const QString unrecognised = QStringLiteral("Ссылка не распознана");

        // The arguments are compared as a whole list, so their order counts too: server, port,
        // name, token, user name.
        QTest::newRow("listed online") << QStringList{"--link", "veltrana://join/192.0.2.2:7002"} << ""
                                       << "Подключиться к серверу «Бета»?"
                                       << "Адрес: 192.0.2.2:7002"
                                       << QStringList{"-server=192.0.2.2", "-port=7002", "-serverName=Бета",
                                                      "-token=tok-9", "-username=ёж"}
                                       << "Запускаем Бета…";
        // Neither the capitals nor the closing slash keep the link from matching the listed Альфа,
        // and "--link" before it is optional.
        QTest::newRow("bare link, scheme in capitals")
            << QStringList{"VELTRANA://JOIN/192.0.2.1:7001/"} << ""
            << "Подключиться к серверу «Альфа»?"
            << "Адрес: 192.0.2.1:7001"
            << QStringList{"-server=192.0.2.1", "-port=7001", "-serverName=Альфа", "-token=tok-9",
                           "-username=ёж"}
            << "Запускаем Альфа…";
        // The brackets stay on the address all the way: in the link, in the dialog and in
        // "-server=".
        QTest::newRow("listed in brackets, ipv6")
            << QStringList{"veltrana://join/[2001:db8::5]:7005"} << ""
            << "Подключиться к серверу «Шестой»?"
            << "Адрес: [2001:db8::5]:7005"
            << QStringList{"-server=[2001:db8::5]", "-port=7005", "-serverName=Шестой", "-token=tok-9",
                           "-username=ёж"}
            << "Запускаем Шестой…";
        // The search leaves Альфа in view, yet the link still finds Бета: it is looked up in the
        // whole list, not in the filtered one.
        QTest::newRow("hidden by the search")
            << QStringList{"veltrana://join/192.0.2.2:7002"} << "Альфа"
            << "Подключиться к серверу «Бета»?"
            << "Адрес: 192.0.2.2:7002"
            << QStringList{"-server=192.0.2.2", "-port=7002", "-serverName=Бета", "-token=tok-9",
                           "-username=ёж"}
            << "Запускаем Бета…";
        // The address is that of Бета and the port that of Альфа. Both are listed, but no single
        // entry has the two together, so the link names no server.
        QTest::newRow("listed address, other port") << QStringList{"veltrana://join/192.0.2.2:7001"} << ""
                                                    << ""
                                                    << "" << none << unavailable;
        QTest::newRow("not listed") << QStringList{"veltrana://join/evil.example:7002"} << ""
                                    << ""
                                    << "" << none << unavailable;
        // Being listed is not enough: with the state "maintenance" the server gets the same note
        // as one that isn't in the list.
        QTest::newRow("listed in maintenance") << QStringList{"veltrana://join/192.0.2.3:7003"} << ""
                                               << ""
                                               << "" << none << unavailable;
        QTest::newRow("listed offline") << QStringList{"veltrana://join/192.0.2.4:7004"} << ""
                                        << ""
                                        << "" << none << unavailable;
        // Address and port are those of the online Бета, so it is the added query alone that makes
        // the link unrecognised. The form is judged before the list matters, hence the other note.
        QTest::newRow("malformed") << QStringList{"veltrana://join/192.0.2.2:7002?token=x"} << ""
                                   << ""
                                   << "" << none << unrecognised;
        // Even a good link is refused when arguments follow it. The next row does the same for an
        // unrelated argument in front of it; "--link" is accepted there.
        QTest::newRow("something after the link")
            << QStringList{"--link", "veltrana://join/192.0.2.1:7001", "-platform", "offscreen"} << ""
            << ""
            << "" << none << unrecognised;
        QTest::newRow("among other arguments")
            << QStringList{"--minimized", "veltrana://join/192.0.2.1:7001"} << ""
            << ""
            << "" << none << unrecognised;
    }
    void linkAsksOnlyForAListedOnlineServer() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, search);
        QFETCH(QString, title);
        QFETCH(QString, address);
        QFETCH(QStringList, started);
        QFETCH(QString, note);
        ServerListScreenState *screen = m->openWith(masterList());
        QVERIFY(screen);
        screen->setSearchText(search);

        offer(arguments);
        if (title.isEmpty()) {
            // The note is awaited first because it shows that the link has been dealt with; a
            // check for a missing dialog before that could pass too early.
            QTRY_COMPARE(m->note(), note);
            QVERIFY(!asks());
            QVERIFY(!screen->isLaunching());
            // Nothing is queued behind the note, so the link was answered with one message.
            QCOMPARE(m->pendingNotes(), 0);
            nothingStarted();
            return;
        }
        QTRY_VERIFY(asks());
        QCOMPARE(m->find(QStringLiteral("joinLinkDialog"))->property("title").toString(), title);
        QCOMPARE(m->text(QStringLiteral("linkAddress")), address);
        // The players and version as the server's card shows them.
        QCOMPARE(m->text(QStringLiteral("linkDetails")), QStringLiteral("Игроки: 1 / 10  •  Версия 1"));
        // The open question by itself starts nothing and says nothing; both come with the click
        // below.
        nothingStarted();
        QCOMPARE(m->note(), QString());

        m->click(QStringLiteral("linkPlayButton"));
        QTRY_COMPARE(startedArguments(), started);
        QCOMPARE(m->note(), note);
        QTRY_VERIFY(closed());
    }

    // However the question is turned down, nothing starts and nothing is said; the play buttons still
    // start their servers.
    void turnedDownStartsNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Отмена") << "cancel";
        QTest::newRow("Escape") << "escape";
    }
    void turnedDownStartsNothing() {
        QFETCH(QString, how);
        ServerListScreenState *screen = m->openWith(masterList());
        QVERIFY(screen);
        offer({QStringLiteral("--link"), QStringLiteral("veltrana://join/192.0.2.1:7001")});
        QTRY_VERIFY(asks());
        if (how == u"cancel")
            m->click(QStringLiteral("linkCancelButton"));
        else
            QTest::keyClick(m->window(), Qt::Key_Escape);
        QTRY_VERIFY(closed());
        // The state must have dropped the link as well, not just hidden the dialog, or a later
        // refresh could bring the question back.
        QVERIFY(!screen->linkAsked());
        QVERIFY(!screen->isLaunching());
        nothingStarted();
        QCOMPARE(m->note(), QString());
        // Turned down is answered: the next refresh asks nothing again.
        screen->refresh();
        QTRY_VERIFY(!screen->isFetching());
        // Gives a dialog that the refresh might bring up time to open before its absence is
        // checked.
        QTest::qWait(200);
        QVERIFY(!asks());
        // Starts Бета, not the Альфа of the link, so the recorded start can't stem from the
        // refused question. Index 2 is the name argument; value() gives an empty string until the
        // record exists, which keeps the comparison polling.
        screen->launch(1);
        QTRY_COMPARE(startedArguments().value(2), QStringLiteral("-serverName=Бета"));
    }

    // A second link while the first is asked about takes its place; the refresh keeps the players
    // shown as the list has them.
    void laterLinkAndRefreshShowWhatIsAsked() {
        QJsonArray servers = masterList();
        ServerListScreenState *screen = m->openWith(servers);
        QVERIFY(screen);
        offer({QStringLiteral("veltrana://join/192.0.2.1:7001")});
        QTRY_VERIFY(asks());
        offer({QStringLiteral("veltrana://join/192.0.2.2:7002")});
        // The title is polled because asks() is already true from the first link and would not
        // show that the second has taken over.
        QTRY_COMPARE(m->find(QStringLiteral("joinLinkDialog"))->property("title").toString(),
                     QStringLiteral("Подключиться к серверу «Бета»?"));
        // The player count goes from 1 to 7 while the dialog is open, so the details can match
        // only once they follow the new list.
        servers[1] = server("Бета", "192.0.2.2", "7002", "online", 7);
        m->serve(servers);
        screen->refresh();
        QTRY_COMPARE(m->text(QStringLiteral("linkDetails")), QStringLiteral("Игроки: 7 / 10  •  Версия 1"));
        QVERIFY(asks());
        nothingStarted();
        // Gone offline meanwhile: "Играть" starts nothing and says so.
        servers[1] = server("Бета", "192.0.2.2", "7002", "offline");
        m->serve(servers);
        screen->refresh();
        // The offline entry has to be in before the click; a click on the old list would still
        // find Бета online and start it.
        QTRY_VERIFY(!screen->isFetching());
        m->click(QStringLiteral("linkPlayButton"));
        QTRY_COMPARE(m->note(), QStringLiteral("Сервер из ссылки недоступен"));
        nothingStarted();
    }

    // While the game runs, a link starts nothing and says why, whether it comes then or was asked about
    // before and is answered then.
    void linkWhileTheGameRunsSaysSo_data() {
        QTest::addColumn<bool>("askedBefore");
        QTest::newRow("comes while it runs") << false;
        QTest::newRow("answered while it runs") << true;
    }
    void linkWhileTheGameRunsSaysSo() {
        QFETCH(bool, askedBefore);
        // Short notes, so that the one about starting Альфа disappears soon and the refusal can be
        // told from it.
        Notes::settings().duration = 200ms;
        ServerListScreenState *screen = m->openWith(masterList());
        QVERIFY(screen);
        const QStringList link{QStringLiteral("veltrana://join/192.0.2.2:7002")};
        if (askedBefore) {
            offer(link);
            QTRY_VERIFY(asks());
        }
        // Keeps the game that is started next running until cleanup() releases it, so the link
        // meets a running game however slow the test is.
        QVERIFY(holdGame(m_game->path()));
        screen->launch(0); // Альфа, by Enter on its card
        QTRY_VERIFY(GameClient::instance().isRunning());
        QTRY_COMPARE(m->note(), QString()); // "Запускаем Альфа…" has gone
        if (askedBefore)
            m->click(QStringLiteral("linkPlayButton"));
        else
            offer(link);
        QTRY_COMPARE(m->note(), QStringLiteral("Игра уже запущена"));
        QTRY_VERIFY(!asks());
        QTest::qWait(300);
        // nothingStarted() can't be used here, since the start of Альфа is on record. One start
        // with Альфа's name shows that the link added none.
        QCOMPARE(gameStarts(m_game->path()).size(), 1);
        QCOMPARE(startedArguments().value(2), QStringLiteral("-serverName=Альфа"));
    }

    // A link that comes before the first master list waits for it, and is then started once.
    void linkWaitsForTheMasterList_data() {
        QTest::addColumn<bool>("firstRefreshFails");
        QTest::newRow("list still on its way") << false;
        QTest::newRow("first refresh failed") << true;
    }
    void linkWaitsForTheMasterList() {
        QFETCH(bool, firstRefreshFails);
        const QByteArray list =
            QJsonDocument(QJsonArray{server("Альфа", "192.0.2.1", "7001")}).toJson(QJsonDocument::Compact);
        bool fail = firstRefreshFails;
        // "fail" is captured by reference, so clearing it further down changes the next answer
        // without a new handler. The list is captured by value.
        m->api().setHandler([&fail, list](const TlsTestServer::Request &) {
            if (fail)
                return TlsTestServer::json(500, "{}");
            TlsTestServer::Reply reply = TlsTestServer::json(200, list);
            // Holds the list back long enough for the link to be offered, and for the checks on
            // the still empty list to be made, before it arrives.
            reply.delay = 700ms;
            return reply;
        });
        QVERIFY(m->open());
        ServerListScreenState *screen = m->screen();
        QVERIFY(screen);
        offer({QStringLiteral("veltrana://join/192.0.2.1:7001")});
        if (firstRefreshFails) {
            // The failed refresh must be over before the answer is switched; otherwise the first
            // request could already succeed and the row would test nothing new.
            QTRY_VERIFY(!screen->errorText().isEmpty());
            fail = false;
            screen->refresh();
        }
        // Shows that the link really came before the list. This is checked without a wait, which
        // would use up the delay of the reply.
        QVERIFY(screen->servers()->count() == 0);
        QVERIFY(gameStarts(m_game->path()).isEmpty());
        QTRY_VERIFY(asks());
        nothingStarted();
        m->click(QStringLiteral("linkPlayButton"));
        QTRY_COMPARE(startedArguments(), (QStringList{"-server=192.0.2.1", "-port=7001", "-serverName=Альфа",
                                                      "-token=tok-9", "-username=ёж"}));
        QCOMPARE(m->note(), QStringLiteral("Запускаем Альфа…"));
        // Taken once: the next refresh neither asks nor starts again.
        QTRY_VERIFY(!screen->isLaunching());
        screen->refresh();
        QTRY_VERIFY(!screen->isFetching());
        // Time for a second start to leave its record; the count must still be one after a refresh
        // that lists the same server again.
        QTest::qWait(300);
        QCOMPARE(gameStarts(m_game->path()).size(), 1);
    }
};

QTEST_MAIN(TestJoinLinks)
#include "tst_join_links.moc"
