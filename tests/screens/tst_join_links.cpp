#include "page_harness.h"
#include "servers/link_inbox.h"
#include "settings_guard.h"

#include <QDir>
#include <QQmlEngine>

using veltrana::test::gameArguments;
using veltrana::test::gameStarts;
using veltrana::test::installGame;
using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using veltrana::test::TlsTestServer;
using namespace std::chrono_literals;

// A join link handed to the running launcher: the main window starts the listed server it names, as its
// play button does, once it has the master list; any other link starts nothing.
class TestJoinLinks : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams;
    std::unique_ptr<MainWindowHarness> m;
    std::unique_ptr<QTemporaryDir> m_game;

    void offer(const QStringList &arguments) const {
        LinkInbox *inbox = LinkInbox::forEngine(qmlEngine(m->window()));
        QVERIFY(inbox);
        inbox->offer(arguments);
    }
    QStringList startedArguments() const {
        const QStringList starts = gameStarts(m_game->path());
        return starts.size() == 1 ? gameArguments(QDir(m_game->path()).filePath(starts.first()))
                                  : QStringList();
    }
    static QJsonObject server(const QString &name, const QString &ip, const QString &port,
                              const QString &state = QStringLiteral("online")) {
        return {{"state", state}, {"name", name}, {"players", 1},     {"max_players", 10},
                {"version", "1"}, {"ip", ip},     {"game_port", port}};
    }

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
    void init() {
        m_seams.emplace();
        ServerListScreenState::settings().pollInterval = 1h;
        ServerListScreenState::settings().launchSettle = 300ms;
        m = std::make_unique<MainWindowHarness>();
        m_game = std::make_unique<QTemporaryDir>();
        QVERIFY(m->useGameIn(m_game->path()));
        QVERIFY(m->storeSession(QStringLiteral("tok-9"), QStringLiteral("ёж")));
    }
    void cleanup() {
        m.reset();
        m_game.reset();
        m_seams.reset();
    }

    void linkStartsOnlyAListedOnlineServer_data() {
        QTest::addColumn<QStringList>("arguments"); // of the later start
        QTest::addColumn<QString>("search");        // typed into the search field before
        QTest::addColumn<QStringList>("started");   // the game's arguments; none: nothing starts
        QTest::addColumn<QString>("note");
        const QStringList none;
        const QString unavailable = QStringLiteral("Сервер из ссылки недоступен");

        QTest::newRow("listed online") << QStringList{"veltrana://join/192.0.2.2:7002"} << ""
                                       << QStringList{"-server=192.0.2.2", "-port=7002", "-serverName=Бета",
                                                      "-token=tok-9", "-username=ёж"}
                                       << "Запускаем Бета…";
        QTest::newRow("after the marker, scheme in capitals")
            << QStringList{"--link", "VELTRANA://JOIN/192.0.2.1:7001/"} << ""
            << QStringList{"-server=192.0.2.1", "-port=7001", "-serverName=Альфа", "-token=tok-9",
                           "-username=ёж"}
            << "Запускаем Альфа…";
        QTest::newRow("something after the link")
            << QStringList{"--link", "veltrana://join/192.0.2.1:7001", "-platform", "offscreen"} << ""
            << none << "Ссылка не распознана";
        QTest::newRow("among other arguments")
            << QStringList{"--minimized", "veltrana://join/192.0.2.1:7001"} << "" << none
            << "Ссылка не распознана";
        QTest::newRow("listed in brackets, ipv6")
            << QStringList{"veltrana://join/[2001:db8::5]:7005"} << ""
            << QStringList{"-server=[2001:db8::5]", "-port=7005", "-serverName=Шестой", "-token=tok-9",
                           "-username=ёж"}
            << "Запускаем Шестой…";
        QTest::newRow("hidden by the search")
            << QStringList{"veltrana://join/192.0.2.2:7002"} << "Альфа"
            << QStringList{"-server=192.0.2.2", "-port=7002", "-serverName=Бета", "-token=tok-9",
                           "-username=ёж"}
            << "Запускаем Бета…";
        QTest::newRow("listed address, other port")
            << QStringList{"veltrana://join/192.0.2.2:7001"} << "" << none << unavailable;
        QTest::newRow("not listed") << QStringList{"veltrana://join/evil.example:7002"} << "" << none
                                    << unavailable;
        QTest::newRow("listed in maintenance")
            << QStringList{"veltrana://join/192.0.2.3:7003"} << "" << none << unavailable;
        QTest::newRow("listed offline")
            << QStringList{"veltrana://join/192.0.2.4:7004"} << "" << none << unavailable;
        QTest::newRow("malformed") << QStringList{"veltrana://join/192.0.2.2:7002?token=x"} << "" << none
                                   << "Ссылка не распознана";
    }
    void linkStartsOnlyAListedOnlineServer() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, search);
        QFETCH(QStringList, started);
        QFETCH(QString, note);
        ServerListScreenState *screen = m->openWith(QJsonArray{
            server("Альфа", "192.0.2.1", "7001"), server("Бета", "192.0.2.2", "7002"),
            server("Гамма", "192.0.2.3", "7003", "maintenance"),
            server("Дельта", "192.0.2.4", "7004", "offline"), server("Шестой", "[2001:db8::5]", "7005")});
        QVERIFY(screen);
        screen->setSearchText(search);

        offer(arguments);
        QTRY_COMPARE(m->note(), note);
        if (started.isEmpty()) {
            QVERIFY(!screen->isLaunching());
            QCOMPARE(m->pendingNotes(), 0);
            QTest::qWait(300); // a start would have written its arguments by now
            QVERIFY(gameStarts(m_game->path()).isEmpty());
        } else {
            QTRY_COMPARE(startedArguments(), started);
        }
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
        m->api().setHandler([&fail, list](const TlsTestServer::Request &) {
            if (fail)
                return TlsTestServer::json(500, "{}");
            TlsTestServer::Reply reply = TlsTestServer::json(200, list);
            reply.delay = 700ms;
            return reply;
        });
        QVERIFY(m->open());
        ServerListScreenState *screen = m->screen();
        QVERIFY(screen);
        offer({QStringLiteral("veltrana://join/192.0.2.1:7001")});
        if (firstRefreshFails) {
            QTRY_VERIFY(!screen->errorText().isEmpty());
            fail = false;
            screen->refresh();
        }
        QVERIFY(screen->servers()->count() == 0);
        QVERIFY(gameStarts(m_game->path()).isEmpty());
        QTRY_COMPARE(startedArguments(), (QStringList{"-server=192.0.2.1", "-port=7001", "-serverName=Альфа",
                                                      "-token=tok-9", "-username=ёж"}));
        QCOMPARE(m->note(), QStringLiteral("Запускаем Альфа…"));
        // Taken once: the next refresh starts nothing more.
        QTRY_VERIFY(!screen->isLaunching());
        screen->refresh();
        QTRY_VERIFY(!screen->isFetching());
        QTest::qWait(300);
        QCOMPARE(gameStarts(m_game->path()).size(), 1);
    }
};

QTEST_MAIN(TestJoinLinks)
#include "tst_join_links.moc"
