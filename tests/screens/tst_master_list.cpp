/*
 * Drives the launcher's server list screen through a real window and a local test server, then
 * compares what the server received with what the screen holds and draws. A test first sets the
 * canned answer and any timing settings, then opens the window, because opening it already sends a
 * request. Later answers are swapped in with a new handler and fetched by a button click, a direct
 * call on the screen or the poll timer. The settings are shared by the whole process, so they are
 * saved before a test and restored once its window is gone.
 */
#include "page_harness.h"
#include "servers/master_list.h"
#include "settings_guard.h"
#include "ui/navigator.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>

using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using veltrana::test::TlsTestServer;
using Reply = TlsTestServer::Reply;
using namespace std::chrono_literals;

// Lets a Reply be a column of a QtTest data table, where values travel as QVariant. The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TlsTestServer::Reply)

namespace {

// The failure texts checked here start with this, and the reason follows it.
const QString kPrefix = QStringLiteral("Не удалось обновить мастер-лист: ");

// Reads the model, not the drawn cards, and keeps the model's order, so comparing the result with
// a list checks order as well as content.
QStringList shownNames(ServerListScreenState *screen) {
    QStringList names;
    for (const ServerEntry &entry : screen->servers()->entries())
        names.append(entry.name());
    return names;
}

QJsonArray twoServers() {
    return {MainWindowHarness::serverObject("Север", 7001), MainWindowHarness::serverObject("Юг", 7002)};
}

// Takes the reply by value, so a temporary can be passed straight in. The delay leaves a window of
// time in which a test can look at the screen while its request is still out.
Reply delayed(Reply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
}

} // namespace

// The master list of the main window: the request, the replies and failures, the loading, empty and
// error views, polling, and a window that goes while a request is out.
class TestMasterList : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    // Declared after the guard, so even without cleanup() the window would be destroyed before the
    // settings are restored.
    std::unique_ptr<MainWindowHarness> m;

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
    // QtTest calls this before each test function and again for each data row, so rows share no
    // window. The guard has to come first: it must record the settings before the poll interval is
    // changed.
    void init() {
        m_seams.emplace();
        ServerListScreenState::settings().pollInterval = 1h; // polls only where a test asks for them
        m = std::make_unique<MainWindowHarness>();
    }
    // The reverse of init(): the window goes while the test's settings still hold, and only then
    // are the old values put back.
    void cleanup() {
        m.reset();
        m_seams.reset();
    }

    void requestCarriesExactlyItsHeadersAndNoCredentials() {
        // A stored session gives the credential check at the end something to find; without a
        // token that check would pass trivially.
        QVERIFY(m->storeSession(QStringLiteral("secret-token"), QStringLiteral("u")));
        QVERIFY(m->openSettled());
        // Exactly one, since opening fetches once and the one-hour interval keeps the timer out of
        // the count.
        QCOMPARE(m->serverRequests(), 1);
        const auto &request = m->api().requests().constLast();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/servers"));
        QVERIFY(request.body.isEmpty());
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Connection"), QByteArray("close"));
        QCOMPARE(request.header("User-Agent"), QByteArray("VeltranaLauncher/1.0"));
        // Beyond the three, only what the network stack itself sends (an empty body's length included).
        const QList<QByteArray> ours{"accept", "connection", "user-agent"};
        const QList<QByteArray> transport{"host", "accept-encoding", "accept-language"};
        // Header names are case-insensitive, so they are lowered before the lookup. A header
        // outside both lists fails the test and is printed with its value; content-length passes
        // only as "0".
        for (const auto &[name, value] : request.headers)
            QVERIFY2(ours.contains(name.toLower()) || transport.contains(name.toLower()) ||
                         (name.toLower() == "content-length" && value == "0"),
                     name + ": " + value);
        // Searches inside the values, so the token is also found behind a scheme word such as
        // "Bearer".
        for (const auto &[name, value] : request.headers)
            QVERIFY2(!value.contains("secret-token"), name.constData());
    }

    void firstDrawingShowsLoadingAndTheRefreshSpinner() {
        // The 400 ms hold the first request open while the checks up to the first QTRY_VERIFY run.
        // With an immediate answer the loading view could be gone before it was looked at.
        m->api().setHandler(
            [](const TlsTestServer::Request &) { return delayed(TlsTestServer::json(200, "[]"), 400ms); });
        QVERIFY(m->open());
        ServerListScreenState *screen = m->screen();
        QVERIFY(screen);
        QVERIFY(screen->isLoading());
        QVERIFY(m->shows("loadingView"));
        QVERIFY(!m->shows("emptyView"));
        QCOMPARE(m->text("updatedText"), QStringLiteral("Статус обновляется автоматически"));
        QVERIFY(m->item("refreshButton")->property("busy").toBool());
        QVERIFY(!m->item("refreshButton")->isEnabled());
        // Runs the event loop until the answer has been applied; the checks after it rely on that.
        QTRY_VERIFY(m->shows("emptyView"));
        QVERIFY(!m->shows("loadingView"));
        QVERIFY(m->item("refreshButton")->isEnabled());
        QVERIFY(!m->shows("errorBanner"));
        QVERIFY(m->text("updatedText").startsWith(QStringLiteral("Обновлено ")));
    }

    // Each reply follows a good list of two servers, which must survive every failure.
    void replies_data() {
        QTest::addColumn<Reply>("reply");
        // The names expected after the reply: its own servers on success, the earlier two on
        // failure.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("error"); // empty: success; otherwise a text the banner must hold

        const auto json = [](int status, const QByteArray &body) {
            return TlsTestServer::json(status, body);
        };
        const QStringList before{"Север", "Юг"};
        QTest::newRow("empty array") << json(200, "[]") << QStringList() << QString();
        // Five elements, one of them an object: the other four are skipped without failing the
        // list.
        QTest::newRow("only the objects count")
            << json(200, R"([1, "x", {"name": "A"}, [2], null])") << QStringList{"A"} << QString();
        QTest::newRow("UTF-8 without charset") << json(200, QStringLiteral(R"([{"name": "Ёлка"}])").toUtf8())
                                               << QStringList{"Ёлка"} << QString();
        QTest::newRow("UTF-8 with a byte order mark")
            << json(200, "\xEF\xBB\xBF" + QStringLiteral(R"([{"name": "\uFEFFЁлка"}])").toUtf8())
            << QStringList{QStringLiteral("\uFEFFЁлка")} << QString();
        // ED A0 80 is what U+D800 would be in UTF-8, which forbids surrogates. The whole list is
        // refused, including the well-formed entry "A".
        QTest::newRow("UTF-8 with an encoded surrogate")
            << json(200, R"([{"name": "A"}, {"name": ")" + QByteArray("\xED\xA0\x80") + R"("}])") << before
            << kPrefix;
        QTest::newRow("object holding the list")
            << json(200, R"({"servers": [{"name": "A"}]})") << before << "Ожидался список серверов";
        QTest::newRow("status 204") << json(204, "") << before << "API вернул HTTP 204";
        QTest::newRow("status 503") << json(503, "[]") << before << "API вернул HTTP 503";
        // Success means status 200 exactly: a usable list under another 2xx status is still a
        // failure.
        QTest::newRow("status 201 with a list")
            << json(201, R"([{"name": "A"}])") << before << "API вернул HTTP 201";
        QTest::newRow("not JSON") << json(200, "<html>") << before << kPrefix;
        // The byte FF cannot occur in UTF-8. Rows that give just kPrefix as the error leave the
        // wording of the reason open.
        QTest::newRow("not text in its charset") << json(200, "[\"\xff\"]") << before << kPrefix;
    }
    void replies() {
        QFETCH(Reply, reply);
        QFETCH(QStringList, names);
        QFETCH(QString, error);

        m->serve(twoServers());
        ServerListScreenState *screen = m->openSettled();
        QVERIFY(screen);
        QCOMPARE(shownNames(screen), (QStringList{"Север", "Юг"}));
        const QString updated = m->text("updatedText");

        m->api().setHandler([reply](const TlsTestServer::Request &) { return reply; });
        // Created before the click so that the signal cannot be missed. The failure rows wait on
        // it too, so listChanged also marks the end of a refresh that left the list alone.
        QSignalSpy changed(screen, &ServerListScreenState::listChanged);
        m->click("refreshButton");
        QVERIFY(changed.wait());

        QCOMPARE(shownNames(screen), names);
        QVERIFY(!screen->isLoading());
        if (error.isEmpty()) {
            QVERIFY(!m->shows("errorBanner"));
            QVERIFY(m->text("updatedText").startsWith(QStringLiteral("Обновлено ")));
            // After a success exactly one of the two views is drawn, chosen by whether the list
            // has entries.
            QCOMPARE(m->shows("emptyView"), names.isEmpty());
            QCOMPARE(m->shows("serverList"), !names.isEmpty());
        } else {
            QVERIFY(m->shows("errorBanner"));
            const QString shown = m->text("errorText");
            QVERIFY2(shown.startsWith(kPrefix) && shown.contains(error), qPrintable(shown));
            // Some reason must follow the prefix, which the rows that expect kPrefix alone would
            // not otherwise check.
            QVERIFY(shown.size() > kPrefix.size());
            QCOMPARE(m->text("updatedText"), updated); // the time of the last good list stays
            QVERIFY(m->shows("serverList"));
        }
    }

    void slowReplyFailsAtTheLimitAndIsIgnoredWhenItComes() {
        // The limit of 300 ms lies well below the reply's 1300 ms, so the request has to end by
        // timing out.
        MasterListService::settings().timeout = 300ms;
        m->api().setHandler([](const TlsTestServer::Request &) {
            return delayed(TlsTestServer::json(200, R"([{"name": "Late"}])"), 1300ms);
        });
        QVERIFY(m->open());
        ServerListScreenState *screen = m->screen();
        QVERIFY(screen);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY(!screen->isFetching());
        // The bound lies between the limit and the reply's delay: a fetch that ended by 1200 ms
        // was ended by the limit and not by the answer.
        QVERIFY(clock.elapsed() < 1200);
        QVERIFY2(screen->errorText().startsWith(kPrefix), qPrintable(screen->errorText()));
        QVERIFY(screen->servers()->entries().isEmpty());

        // Nothing changes when the late reply would have arrived.
        QSignalSpy changed(screen, &ServerListScreenState::listChanged);
        // Fetching stopped after about 300 ms, so waiting 1500 ms more runs past the reply's 1300
        // ms.
        QVERIFY(!changed.wait(1500));
        QVERIFY(screen->servers()->entries().isEmpty());
    }

    void failedFirstRefreshEndsLoadingUnderTheBanner() {
        m->api().setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(500, "{}"); });
        ServerListScreenState *screen = m->openSettled();
        QVERIFY(screen);
        QVERIFY(m->shows("errorBanner"));
        // With no good list yet, a failure leaves the empty view and the banner visible together,
        // and the header keeps its initial text.
        QCOMPARE(screen->errorText(), kPrefix + QStringLiteral("API вернул HTTP 500"));
        QVERIFY(!m->shows("loadingView"));
        QVERIFY(m->shows("emptyView"));
        QCOMPARE(m->text("updatedText"), QStringLiteral("Статус обновляется автоматически"));
    }

    void retryShowsLoadingOnlyWhileTheListIsEmpty_data() {
        QTest::addColumn<bool>("listed");
        QTest::newRow("empty list") << false;
        QTest::newRow("servers listed") << true;
    }
    void retryShowsLoadingOnlyWhileTheListIsEmpty() {
        QFETCH(bool, listed);
        if (listed)
            m->serve(twoServers());
        ServerListScreenState *screen = m->openSettled();
        QVERIFY(screen);
        // A first failure is needed to bring up the banner, which carries the retry button.
        m->api().setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(503, ""); });
        m->click("refreshButton");
        QTRY_VERIFY(m->shows("retryButton"));

        // The retry fails as well, but slowly, so the state during the request can be checked. The
        // old banner stays up meanwhile.
        m->api().setHandler(
            [](const TlsTestServer::Request &) { return delayed(TlsTestServer::json(503, ""), 400ms); });
        m->click("retryButton");
        QVERIFY(screen->isFetching());
        QCOMPARE(m->shows("loadingView"), !listed);
        QCOMPARE(m->shows("serverList"), listed);
        QVERIFY(m->shows("errorBanner"));
        QVERIFY(m->item("refreshButton")->property("busy").toBool());
        QTRY_VERIFY(!screen->isFetching());
        QVERIFY(!m->shows("loadingView"));
        QCOMPARE(shownNames(screen).size(), listed ? 2 : 0);
    }

    void pressesDuringARefreshAreDropped() {
        ServerListScreenState *screen = m->openSettled();
        QVERIFY(screen);
        m->api().setHandler(
            [](const TlsTestServer::Request &) { return delayed(TlsTestServer::json(200, "[]"), 300ms); });
        // Counts from here because opening has already sent a request. Of the three attempts
        // below, the first goes out and the other two meet it still running, so the total rises by
        // one.
        const int before = m->serverRequests();
        screen->refresh();
        screen->refresh();
        m->click("refreshButton"); // disabled while the refresh runs
        QTRY_VERIFY(!screen->isFetching());
        QCOMPARE(m->serverRequests(), before + 1);
    }

    void pollsAreSilentAndClearTheBanner() {
        m->api().setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(503, ""); });
        ServerListScreenState *screen = m->openSettled();
        QVERIFY(screen);
        QVERIFY(m->shows("errorBanner"));

        m->api().setHandler([](const TlsTestServer::Request &) {
            return delayed(TlsTestServer::json(200, R"([{"name": "A"}])"), 200ms);
        });
        // Samples the visible states at each change of isFetching, catching a spinner too brief
        // for the checks below. The lambda writes to this local by reference; `watch` is declared
        // after it and is destroyed first, which ends the connection in time.
        bool everShown = false;
        QObject watch;
        connect(screen, &ServerListScreenState::isFetchingChanged, &watch,
                [&] { everShown = everShown || screen->isRefreshing() || screen->isLoading(); });
        // Passing true fetches the way a poll does: isFetching turns true while the refresh button
        // stays idle.
        screen->fetchServers(true);
        QVERIFY(screen->isFetching());
        QVERIFY(!m->item("refreshButton")->property("busy").toBool());
        QTRY_VERIFY(!m->shows("errorBanner"));
        QVERIFY(!everShown);
        QCOMPARE(shownNames(screen), QStringList{"A"});
        QVERIFY(m->text("updatedText").startsWith(QStringLiteral("Обновлено ")));
    }

    void timerPollsEveryInterval() {
        // Set before the window opens. Three requests are the one from opening plus at least two
        // polls.
        ServerListScreenState::settings().pollInterval = 150ms;
        QVERIFY(m->openSettled());
        QTRY_VERIFY(m->serverRequests() >= 3);
    }

    void headerShowsTheTimeOfTheLastGoodList_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("morning") << QTime(9, 5, 0) << "Обновлено 09:05:00";
        QTest::newRow("last second") << QTime(23, 59, 59) << "Обновлено 23:59:59";
    }
    void headerShowsTheTimeOfTheLastGoodList() {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        // Replaces the clock with a fixed time, so the header can be compared in full: 9:05 must
        // come out padded as 09:05:00.
        ServerListScreenState::settings().now = [time] { return QDateTime(QDate(2026, 3, 1), time); };
        QVERIFY(m->openSettled());
        QCOMPARE(m->text("updatedText"), text);
    }

    void leavingWhileARequestIsOutChangesNothing() {
        // Shorter than the reply's 300 ms, so polls would fall due both while the request is out
        // and after the screen is left.
        ServerListScreenState::settings().pollInterval = 100ms;
        m->api().setHandler([](const TlsTestServer::Request &) {
            return delayed(TlsTestServer::json(200, R"([{"name": "A"}])"), 300ms);
        });
        QVERIFY(m->open());
        // Leaving may destroy the screen, in which case this pointer becomes null; the last check
        // runs only if it still exists.
        QPointer<ServerListScreenState> screen = m->screen();
        QVERIFY(screen);
        QTRY_COMPARE(m->serverRequests(), 1); // arrived, its reply not yet sent
        QVERIFY(screen->isFetching());
        QSignalSpy changed(screen.get(), &ServerListScreenState::listChanged);
        QVERIFY(Navigator::forEngine(qmlEngine(screen))->replaceAll(QStringLiteral("/login")));
        QTRY_COMPARE(m->screens(), QStringList{"loginScreen"});
        const int requests = m->serverRequests();

        // The reply comes and goes, polls would have come: nothing reaches the screen.
        QVERIFY(!changed.wait(800));
        QCOMPARE(m->note(), QString());
        QCOMPARE(m->serverRequests(), requests);
        if (screen)
            QVERIFY(screen->servers()->entries().isEmpty());
    }

    void refreshKeepsScrollPositionCurrentCardAndFocus() {
        QJsonArray servers;
        for (int i = 0; i < 40; ++i)
            servers.append(MainWindowHarness::serverObject(QStringLiteral("S%1").arg(i), 7000 + i, i));
        m->serve(servers);
        QTemporaryDir game; // Play takes the focus only while the game is there
        QVERIFY(m->useGameIn(game.path()));
        ServerListScreenState *screen = m->openSettled();
        QVERIFY(screen);
        auto *list = m->item("serverList");
        QVERIFY(list);
        // The content must be well over the view's height, or there would be no scroll position to
        // lose.
        QTRY_VERIFY(list->property("contentHeight").toReal() > list->height() * 2);

        list->setProperty("currentIndex", 20);
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 20), Q_ARG(int, 1 /* Center */));
        const qreal contentY = list->property("contentY").toReal();
        QVERIFY(contentY > 0);
        QQuickItem *card = nullptr;
        // Asks for the delegate after positioning, since a list view creates items only near its
        // visible part.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, card), Q_ARG(int, 20));
        QVERIFY(card);
        auto *play = card->findChild<QQuickItem *>(QStringLiteral("playButton"));
        QVERIFY(play);
        play->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(play->hasActiveFocus());

        // Each player count goes up by one, so the card at index 20 has to change from 20 to 21
        // players. That proves the new data arrived, not just that nothing moved.
        for (int i = 0; i < 40; ++i) {
            QJsonObject server = servers[i].toObject();
            server["players"] = i + 1;
            servers[i] = server;
        }
        // Appended at the end, so index 20 still means the same server.
        servers.append(MainWindowHarness::serverObject(QStringLiteral("New"), 8000));
        m->serve(servers);
        QSignalSpy changed(screen, &ServerListScreenState::listChanged);
        screen->fetchServers(true);
        QVERIFY(changed.wait());

        QCOMPARE(screen->servers()->count(), 41);
        QCOMPARE(list->property("contentY").toReal(), contentY);
        QCOMPARE(list->property("currentIndex").toInt(), 20);
        QQuickItem *after = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, after), Q_ARG(int, 20));
        // The same item object must still stand there: a model reset would rebuild the cards and
        // lose the focus, so the refresh has to update rows in place.
        QCOMPARE(after, card);
        QVERIFY(play->hasActiveFocus());
        QCOMPARE(card->findChild<QQuickItem *>(QStringLiteral("serverDetails"))->property("text").toString(),
                 QStringLiteral("Игроки: 21 / 100  •  Версия 1.0.0"));
    }
};

// Supplies main(), which runs the private slots as tests. The class is defined in a .cpp file, so
// its moc output is included right after.
QTEST_MAIN(TestMasterList)
#include "tst_master_list.moc"
