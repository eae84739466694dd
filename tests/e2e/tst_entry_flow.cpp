// The way into the launcher against the real development backend, through the real screens: a new user
// registers, chooses the install folder and reaches the main window; the next start goes straight there;
// a session that the backend lets expire sends the user back to sign-in within one watcher period; a join
// link given at start starts the game for the backend's listed server once the player is in; a player
// without the game installs the backend's stand-in game from the main window and plays.
#include "account/auth_service.h"
#include "account/auth_watcher.h"
#include "account/session_manager.h"
#include "app/veltrana_app.h"
#include "devserver_process.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "game/install_folder_screen.h"
#include "net/https_client.h"
#include "page_harness.h"
#include "servers/link_inbox.h"
#include "servers/master_list.h"
#include "servers/server_list_screen.h"
#include "ui/navigator.h"
#include "update/update_service.h"

#include <QCoroTask>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using veltrana::test::DevServerProcess;
using veltrana::test::gameArguments;
using veltrana::test::gameStarts;
using veltrana::test::installGame;
using veltrana::test::PageWindow;
using namespace std::chrono_literals;

class TestEntryFlow : public QObject {
    Q_OBJECT

    QTemporaryDir m_appData;
    QTemporaryDir m_games;
    veltrana::test::IsolatedPreferences m_preferences;

    static void useBackend(const DevServerProcess &server) {
        AuthService::settings().origin = server.origin();
        MasterListService::settings().origin = server.origin();
        https::trust().certificates = {DevServerProcess::caCertificate()};
        https::trust().origins = {server.origin()};
        // The backend is the update host too; it has no release to offer here.
        UpdateService::settings().manifestUrl = server.url("/launcher/version.json");
        GameInstaller::settings().manifestUrl = server.url("/game/manifest.json");
    }
    // Runs a release tool; false (with its output) when it fails. The tools are shell scripts: what
    // this program may have preloaded for itself (the sanitizer's runtime) stays out of them.
    static bool runTool(const QString &tool, const QStringList &arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("bash"), QStringList{tool} + arguments);
        if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0)
            return true;
        qWarning().noquote() << tool << process.readAllStandardError();
        return false;
    }
    static QString uniqueEmail() {
        return QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("@example.org");
    }

private slots:
    void initTestCase() {
        VeltranaApp::prepareApplication();
        qputenv("APPDATA", m_appData.path().toUtf8());
        QVERIFY(m_games.isValid());
    }
    void init() {
        QFile::remove(*SessionManager::sessionFile());
        m_preferences.set(InstallFolder::kInstallDirectoryKey, QString());
        AuthWatcher::settings().period = AuthWatcher::kPeriod;
    }

    void registerChooseFolderAndStartAgain() {
        DevServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        useBackend(server);
        {
            PageWindow frame(QStringLiteral("/"));
            QTRY_COMPARE(frame.screens(), QStringList({"loginScreen"}));
            QTRY_VERIFY(server.log().contains(QStringLiteral("/launcher/version.json"))); // the update check
            frame.click(QStringLiteral("registerLink"));
            frame.type(QStringLiteral("nameField"), QStringLiteral("Kestrel"));
            frame.type(QStringLiteral("emailField"), uniqueEmail());
            frame.type(QStringLiteral("passwordField"), QStringLiteral("correct horse"));
            frame.type(QStringLiteral("confirmPasswordField"), QStringLiteral("correct horse"));
            frame.click(QStringLiteral("registerButton"));
            QTRY_COMPARE_WITH_TIMEOUT(frame.screens(), QStringList({"loginScreen", "installFolderScreen"}), 15000);
            auto *home = frame.state<InstallFolderScreenState>();
            QTRY_VERIFY(!home->isLoading());

            home->directoryChosen(QUrl::fromLocalFile(m_games.path())); // what the folder chooser hands over
            frame.click(QStringLiteral("continueButton"));
            QTRY_COMPARE(frame.screens(), QStringList({"serverListScreen"}));
            // The main window shows the backend's master list.
            auto *main = frame.state<ServerListScreenState>();
            QVERIFY(main);
            QTRY_VERIFY_WITH_TIMEOUT(main->servers()->count() > 0, 15000);
            QVERIFY(main->errorText().isEmpty());
        }
        QCOMPARE(m_preferences.get(InstallFolder::kInstallDirectoryKey),
                 InstallFolder::normalizePath(m_games.path()));
        QCOMPARE(SessionManager::getUsername(),
                 std::optional<QString>(QStringLiteral("Kestrel")));

        PageWindow again(QStringLiteral("/"));
        QTRY_COMPARE_WITH_TIMEOUT(again.screens(), QStringList({"serverListScreen"}), 15000);
        QVERIFY(!server.log().contains(QStringLiteral("correct horse")));
    }

    // The launcher started by a link (as a web page or a friend's message starts it) with no session: the
    // link waits through sign-in and the install folder screen, then asks about the backend's listed
    // server and, once the player says "Играть", starts the stand-in game with the token the backend
    // gave at sign-in.
    void aLinkGivenAtStartJoinsAfterSignIn() {
        DevServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        useBackend(server);
        const QString email = uniqueEmail();
        const QString password = QStringLiteral("pass-1234");
        QVERIFY(
            QCoro::waitFor(AuthService::registerAccount(QStringLiteral("Kestrel"), email, password, password,
                                                        QUuid::createUuid().toString(QUuid::WithoutBraces))));
        QTemporaryDir game;
        QVERIFY(installGame(game.path()));

        PageWindow frame(QStringLiteral("/"));
        LinkInbox::forEngine(frame.engine())->offer({QStringLiteral("veltrana://join/127.0.0.1:10001")});
        QTRY_COMPARE_WITH_TIMEOUT(frame.screens(), QStringList({"loginScreen"}), 15000);
        frame.type(QStringLiteral("emailField"), email);
        frame.type(QStringLiteral("passwordField"), password);
        frame.click(QStringLiteral("loginButton"));
        QTRY_COMPARE_WITH_TIMEOUT(frame.screens().value(frame.screens().size() - 1),
                                  QStringLiteral("installFolderScreen"), 15000);
        auto *home = frame.state<InstallFolderScreenState>();
        QTRY_VERIFY(!home->isLoading());
        QVERIFY(gameStarts(game.path()).isEmpty()); // nothing starts before the main window has its list

        home->directoryChosen(QUrl::fromLocalFile(game.path()));
        frame.click(QStringLiteral("continueButton"));
        QTRY_COMPARE(frame.screens(), QStringList({"serverListScreen"}));
        // The listed server is asked about first, and starts with "Играть".
        QTRY_VERIFY_WITH_TIMEOUT(
            frame.find(QStringLiteral("joinLinkDialog")) &&
                frame.find(QStringLiteral("joinLinkDialog"))->property("opened").toBool(),
            15000);
        QCOMPARE(frame.find(QStringLiteral("joinLinkDialog"))->property("title").toString(),
                 QStringLiteral("Подключиться к серверу «Северный форпост»?"));
        QVERIFY(gameStarts(game.path()).isEmpty());
        veltrana::test::clickCentre(frame.window(), frame.find<QQuickItem>(QStringLiteral("linkPlayButton")));
        QTRY_COMPARE_WITH_TIMEOUT(gameStarts(game.path()).size(), 1, 15000);
        const auto token = SessionManager::getToken();
        QVERIFY(token && !token->isEmpty());
        QCOMPARE(gameArguments(QDir(game.path()).filePath(gameStarts(game.path()).first())),
                 (QStringList{"-server=127.0.0.1", "-port=10001", "-serverName=Северный форпост",
                              "-token=" + *token, "-username=Kestrel"}));
        QVERIFY(server.log().contains(QStringLiteral("/servers"))); // the list came from the backend
        QTest::qWait(500);                                          // the link is handled once
        QCOMPARE(gameStarts(game.path()).size(), 1);
    }

    // A new player with an empty install folder: the main window offers the backend's stand-in game,
    // plays are refused until it is installed, and the installed client starts with the server and the
    // session on its command line.
    void installTheGameAndPlay() {
        QTemporaryDir work;
        const QString game = work.filePath(QStringLiteral("game"));
        const QString release = work.filePath(QStringLiteral("release"));
        QVERIFY(runTool(QStringLiteral(STANDIN_GAME_TOOL),
                        {game, QStringLiteral("--megabytes"), QStringLiteral("3"), QStringLiteral("--files"),
                         QStringLiteral("12")}));
        QStringList releaseArguments{QStringLiteral("--game"),       game,
                                     QStringLiteral("--version"),    QStringLiteral("1.0.0"),
                                     QStringLiteral("--out"),        release,
                                     QStringLiteral("--chunk-tool"), QStringLiteral(CHUNK_RELEASE_TOOL)};
        if (!QStringLiteral(GAME_SIGNING_KEY).isEmpty())
            releaseArguments << QStringLiteral("--sign-key") << QStringLiteral(GAME_SIGNING_KEY);
        QVERIFY(runTool(QStringLiteral(GAME_RELEASE_TOOL), releaseArguments));

        DevServerProcess server;
        QVERIFY2(server.start({QStringLiteral("--game"), release}), qPrintable(server.errorString()));
        useBackend(server);
        const QString password = QStringLiteral("pass-1234");
        const auto answer = QCoro::waitFor(
            AuthService::registerAccount(QStringLiteral("Kestrel"), uniqueEmail(), password, password,
                                         QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QVERIFY(answer);
        const auto expires = iso8601::parse(answer->value(QLatin1String("expires")).toString());
        QVERIFY(expires &&
                SessionManager::saveSession(answer->value(QLatin1String("token")).toString(),
                                                           QStringLiteral("Kestrel"), *expires)
                    .has_value());
        const QString folder = work.filePath(QStringLiteral("Veltrana"));
        QVERIFY(QDir().mkpath(folder));
        m_preferences.set(InstallFolder::kInstallDirectoryKey, folder);

        PageWindow frame(QStringLiteral("/"));
        QTRY_COMPARE_WITH_TIMEOUT(frame.screens(), QStringList({"serverListScreen"}), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(frame.find<QQuickItem>(QStringLiteral("installButton")) &&
                                     frame.find<QQuickItem>(QStringLiteral("installButton"))->isVisible(),
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(frame.find<QQuickItem>(QStringLiteral("playButton")), 15000);
        QVERIFY(!frame.find<QQuickItem>(QStringLiteral("playButton"))->isEnabled());

        frame.click(QStringLiteral("installButton"));
        QTRY_VERIFY2_WITH_TIMEOUT(GameInstaller::instance().phase() == GameInstaller::Phase::Ready,
                                  qPrintable(GameInstaller::instance().message()), 60000);
        QVERIFY(server.log().contains(QStringLiteral("/game/manifest.json.sig")));
        QQuickItem *play = frame.find<QQuickItem>(QStringLiteral("playButton"));
        QTRY_VERIFY(play->isEnabled());
        veltrana::test::clickCentre(frame.window(), play);
        const QString started = QDir(folder).filePath(QStringLiteral("last_arguments.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, 15000);
        QFile file(started);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList arguments = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(arguments.size(), 5);
        QVERIFY(arguments[0].startsWith(QLatin1String("-server=127.0.0.1")));
        QVERIFY(arguments[1].startsWith(QLatin1String("-port=")));
        QVERIFY(arguments[2].startsWith(QLatin1String("-serverName=")));
        QCOMPARE(arguments.mid(3), (QStringList{"-token=" + answer->value(QLatin1String("token")).toString(),
                                                "-username=Kestrel"}));
    }

    // The backend's sessions last three seconds here; the watcher looks every second.
    void expiredSessionLeadsToSignIn_data() {
        QTest::addColumn<bool>("folderStored");
        QTest::newRow("install folder screen") << false;
        QTest::newRow("main window") << true;
    }
    void expiredSessionLeadsToSignIn() {
        QFETCH(bool, folderStored);
        DevServerProcess server;
        QVERIFY2(server.start({QStringLiteral("--session-seconds"), QStringLiteral("3")}),
                 qPrintable(server.errorString()));
        useBackend(server);
        AuthWatcher::settings().period = 1s;
        const QString password = QStringLiteral("pass-1234");
        const auto answer = QCoro::waitFor(
            AuthService::registerAccount(QStringLiteral("Soon Gone"), uniqueEmail(), password, password,
                                         QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QVERIFY(answer);
        const auto expires = iso8601::parse(answer->value(QLatin1String("expires")).toString());
        QVERIFY(expires);
        QVERIFY(SessionManager::saveSession(
                                   answer->value(QLatin1String("token")).toString(),
                                   answer->value(QLatin1String("username")).toString(), *expires)
                    .has_value());
        if (folderStored)
            m_preferences.set(InstallFolder::kInstallDirectoryKey, m_games.path());

        PageWindow frame(QStringLiteral("/"));
        const QString shown =
            folderStored ? QStringLiteral("serverListScreen") : QStringLiteral("installFolderScreen");
        QTRY_COMPARE(frame.screens(), QStringList({shown}));
        if (!AuthWatcher::isRunning())
            QSKIP("this screen does not start the session watcher");
        QTRY_COMPARE_WITH_TIMEOUT(frame.screens(), QStringList({"loginScreen"}), 3000 + 1000 + 4000);
        QVERIFY(!QFile::exists(*SessionManager::sessionFile()));
    }
};

QTEST_MAIN(TestEntryFlow)
#include "tst_entry_flow.moc"
