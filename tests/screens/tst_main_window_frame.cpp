/*
 * The tests open the main window at chosen widths, act on its sidebar, and check geometry, texts,
 * notes, requests and the session file on disk. Hooks set in init() replace the start and stop of
 * the session watcher with entries in a list, so the order of those calls can be compared.
 * Settings must be changed before the window opens, and the window must be gone before they are
 * put back. Polling is practically off by default; the sign-out tests turn it up to show that it
 * stops.
 */
#include "game/install_folder.h"
#include "page_harness.h"
#include "settings/theme_service.h"
#include "settings_guard.h"

#include <QDir>
#include <QFile>

using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using namespace std::chrono_literals;

// The frame of the main window: layout by width, the sidebar with its menu and user, and sign-out.
class TestMainWindowFrame : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    std::unique_ptr<MainWindowHarness> m;
    QStringList m_watcher; // what the main window asked of the session watcher, in order

    // Built from the harness's data folder, so a test can look at the file, or put something else
    // in its place, without going through the session code.
    QString sessionFile() const {
        return QDir(m->appData()).filePath(QStringLiteral("VeltranaLauncher/session.json"));
    }

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
    void init() {
        m_seams.emplace();
        ServerListScreenState::settings().pollInterval = 1h;
        m_watcher.clear();
        // Both hooks write to a member of this object and stay in the shared settings until the
        // guard is reset, so they must not outlive the test.
        ServerListScreenState::settings().startWatcher = [this](QObject *) {
            m_watcher.append(QStringLiteral("start"));
        };
        ServerListScreenState::settings().stopWatcher = [this](const QObject *) {
            m_watcher.append(QStringLiteral("stop"));
        };
        m = std::make_unique<MainWindowHarness>();
    }
    void cleanup() {
        // The window goes first: closing it calls the stop hook, which still has to be the
        // recording one at that moment.
        m.reset();
        m_seams.reset();
    }

    // The widths stand on either side of the two limits. From 719 to 720 the sidebar leaves its
    // compact form, and from 979 to 980 it widens and the news column appears.
    void layoutFollowsTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("sidebar");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("news");
        QTest::newRow("719") << 719 << 82 << true << false;
        QTest::newRow("720") << 720 << 190 << false << false;
        QTest::newRow("979") << 979 << 190 << false << false;
        QTest::newRow("980") << 980 << 232 << false << true;
        QTest::newRow("1400") << 1400 << 232 << false << true;
    }
    void layoutFollowsTheWidth() {
        QFETCH(int, width);
        QFETCH(int, sidebar);
        QFETCH(bool, compact);
        QFETCH(bool, news);
        // Open wide, then resize: the layout follows the window, both ways.
        QVERIFY(m->open(width < 980 ? 1200 : 600));
        QVERIFY(m->screen());
        m->resize(width);
        // Polled until the layout has followed the resize; the checks after it rely on that and
        // are made at once.
        QTRY_COMPARE(m->item("sidebar")->width(), qreal(sidebar));
        QCOMPARE(m->screen()->compactSidebar(), compact);
        QCOMPARE(m->shows("newsColumn"), news);
        if (news)
            QCOMPARE(m->item("newsColumn")->width(), 320.0);
        QCOMPARE(m->shows("avatar"), !compact);
        QCOMPARE(m->shows("userName"), !compact);
        QVERIFY(m->shows("logoutButton"));
        // The servers column takes what is left: its list ends where the news or the window begins.
        QQuickItem *list = m->item("serverList");
        // The right edge of the list in window coordinates. At width 980 it must be above 619 and
        // at most 659; at 719, without news, above 679 and at most 719.
        const qreal right = list->mapToScene(QPointF(list->width(), 0)).x();
        QVERIFY(right <= width - (news ? 321 : 0));
        QVERIFY(right > width - (news ? 321 : 0) - 40);
    }

    void userNameAndAvatar_data() {
        QTest::addColumn<QString>("stored"); // null: no session
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        QTest::newRow("Cyrillic lower case") << "ёжик"
                                             << "ёжик"
                                             << "Ё";
        // A null string means that no session is stored, an empty one that a session with an empty
        // name is. Both end in the fallback name and its first letter.
        QTest::newRow("no session") << QString() << "Игрок"
                                    << "И";
        QTest::newRow("empty name") << ""
                                    << "Игрок"
                                    << "И";
    }
    void userNameAndAvatar() {
        QFETCH(QString, stored);
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        // isNull() and not isEmpty(), or the row with the empty name would store no session and
        // repeat the row before it.
        if (!stored.isNull())
            QVERIFY(m->storeSession(QStringLiteral("t"), stored));
        QVERIFY(m->open(1000));
        QTRY_COMPARE(m->text("userName"), name);
        QCOMPARE(m->text("avatarText"), avatar);
    }

    // A visible character can take several code units: the accented letter takes two, the flag
    // four and the family eight. Cutting after the first unit would tear them apart. A letter is
    // also capitalised, with its accent kept.
    void avatarTakesTheFirstCharacterAsTheReaderSeesIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        QTest::newRow("combining accent") << QStringLiteral("e\u0301lan") << QStringLiteral("E\u0301");
        QTest::newRow("emoji family") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 clan")
                                      << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::newRow("flag") << QStringLiteral("\U0001F1F7\U0001F1FAx")
                              << QStringLiteral("\U0001F1F7\U0001F1FA");
        QTest::newRow("one letter") << QStringLiteral("я") << QStringLiteral("Я");
        // The bare function answers an empty name with "?". The window shows "И" in that case,
        // because it puts in the fallback name first.
        QTest::newRow("nothing") << QString() << QStringLiteral("?");
    }
    void avatarTakesTheFirstCharacterAsTheReaderSeesIt() {
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        QCOMPARE(ServerListScreenState::avatarTextFor(name), avatar);
    }

    void newsMessageAtEveryWidth_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("news shown") << 1200;
        QTest::newRow("news hidden") << 800;
        QTest::newRow("compact") << 600;
    }
    void newsMessageAtEveryWidth() {
        QFETCH(int, width);
        QVERIFY(m->open(width));
        m->click("newsMenu");
        QCOMPARE(m->note(), QStringLiteral("Новости уже отображаются справа"));
        // The same message again is neither dropped nor shown in place of the first; it waits its
        // turn.
        m->click("newsMenu");
        QCOMPARE(m->pendingNotes(), 1); // queued behind the first
    }

    void serversEntryDoesNothing() {
        QVERIFY(m->open());
        ServerListScreenState *screen = m->screen();
        // The first request must be finished before the count is taken, or it could raise the
        // number without the click having any part in it.
        QTRY_VERIFY(!screen->isFetching());
        const int requests = m->serverRequests();
        m->click("serversMenu");
        QCOMPARE(m->note(), QString());
        QCOMPARE(m->screens(), QStringList{"serverListScreen"});
        QCOMPARE(m->serverRequests(), requests);
        QVERIFY(m->find("settingsDialog") == nullptr);
    }

    void watcherRunsWhileTheWindowIsShown() {
        QVERIFY(m->open());
        QCOMPARE(m_watcher, QStringList{"start"});
        m->close();
        QCOMPARE(m_watcher, (QStringList{"start", "stop"}));
    }

    void signOutLeavesForSignInAndKeepsThePreferences() {
        QVERIFY(m->storeSession(QStringLiteral("t"), QStringLiteral("u")));
        m->preferences().set(InstallFolder::kInstallDirectoryKey, QStringLiteral("/games/veltrana"));
        m->preferences().set(ThemeService::kThemeModeKey, QStringLiteral("light"));
        // At this pace a poll that survived sign-out would show several times within the 400 ms
        // waited below.
        ServerListScreenState::settings().pollInterval = 100ms;
        QVERIFY(m->open(1000));
        QPointer<ServerListScreenState> screen = m->screen();
        QVERIFY(QFile::exists(sessionFile()));

        m->click("logoutButton");
        QTRY_COMPARE(m->screens(), QStringList{"loginScreen"});
        QVERIFY(!QFile::exists(sessionFile()));
        // The second entry follows the "start" from opening. value() gives an empty string if it
        // is missing, so the check fails instead of reading past the end.
        QCOMPARE(m_watcher.value(1), QStringLiteral("stop"));
        // The main window has gone, and with it the polling: no refresh any more.
        QTRY_VERIFY(screen.isNull());
        const int requests = m->serverRequests();
        QTest::qWait(400);
        QVERIFY(m->serverRequests() <= requests + 1); // at most one that was already out
        QCOMPARE(m->preferences().get(InstallFolder::kInstallDirectoryKey),
                 QStringLiteral("/games/veltrana"));
        QCOMPARE(m->preferences().get(ThemeService::kThemeModeKey), QStringLiteral("light"));
    }

    void signOutThatCannotDeleteTheSessionStaysQuietly() {
        QVERIFY(m->storeSession(QStringLiteral("t"), QStringLiteral("u")));
        // A session "file" that is a folder with something in it cannot be deleted.
        QVERIFY(QFile::remove(sessionFile()));
        QVERIFY(QDir().mkpath(sessionFile() + QStringLiteral("/kept")));
        ServerListScreenState::settings().pollInterval = 100ms;
        QVERIFY(m->open(1000));
        ServerListScreenState *screen = m->screen();
        // The first load accounts for one request, so a second shows polling at work. Without
        // that, its silence after sign-out would prove nothing.
        QTRY_VERIFY(m->serverRequests() >= 2); // polling runs

        m->click("logoutButton");
        // Checked right after the click: the watcher is stopped even though the session can't be
        // deleted and the window stays.
        QCOMPARE(m_watcher, (QStringList{"start", "stop"}));
        QTRY_VERIFY(!screen->isFetching()); // a request already out may still end
        const int requests = m->serverRequests();
        // The spy is set up after the last fetch has ended, so a signal within 400 ms, four poll
        // intervals, could only mean a new one.
        QSignalSpy fetching(screen, &ServerListScreenState::isFetchingChanged);
        QVERIFY(!fetching.wait(400)); // no poll any more
        QCOMPARE(m->screens(), QStringList{"serverListScreen"});
        QCOMPARE(m->note(), QString());
        QCOMPARE(m->serverRequests(), requests);
    }
};

QTEST_MAIN(TestMainWindowFrame)
#include "tst_main_window_frame.moc"
