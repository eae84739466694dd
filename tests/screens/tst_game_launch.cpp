#include "page_harness.h"
#include "settings_guard.h"
#include "test_files.h"
#include "ui/notes.h"

#include "game/game_client.h"
#include "game/game_files.h"
#include "game/game_installer.h"

#include <QDir>
#include <QFile>

#include <csignal>

using veltrana::test::gameArguments;
using veltrana::test::gameStarts;
using veltrana::test::holdGame;
using veltrana::test::installGame;
using veltrana::test::MainWindowHarness;
using veltrana::test::releaseGame;
using veltrana::test::SettingsGuard;
using namespace std::chrono_literals;

// The token column below holds this type, and QTest stores and fetches column values through their
// meta type.
Q_DECLARE_METATYPE(std::optional<QString>)

// The play button: the game client is started with the server and the session on its command line,
// the outcome is told in a note at the bottom of the window, and the client is followed until it ends.
class TestGameLaunch : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    // Null between tests. It works on the folder in m_game and on the seams, so it has to be
    // destroyed before both.
    std::unique_ptr<MainWindowHarness> m;
    std::unique_ptr<QTemporaryDir> m_game;

    // Opens the window on one server and waits for its card.
    ServerListScreenState *openWith(const QJsonObject &server) {
        ServerListScreenState *screen = m->openWith(QJsonArray{server});
        return screen && QTest::qWaitFor([&] { return m->item("playButton") != nullptr; }, 10000) ? screen
                                                                                                  : nullptr;
    }
    // The card in `row` of the list (null when the list has none there).
    QQuickItem *card(int row) const {
        QQuickItem *found = nullptr;
        QMetaObject::invokeMethod(m->item("serverList"), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found),
                                  Q_ARG(int, row));
        return found;
    }
    static QQuickItem *in(QQuickItem *card, const char *name) {
        return card ? card->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
    }
    static bool running() { return GameClient::instance().isRunning(); }
    // The stand-in's process: the number in the name of its start's file.
    pid_t clientPid() const {
        const QStringList starts = gameStarts(m_game->path());
        return starts.size() == 1 ? pid_t(starts.first().mid(5).toInt()) : 0;
    }

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
    void init() {
        m_seams.emplace();
        ServerListScreenState::settings().pollInterval = 1h;
        m = std::make_unique<MainWindowHarness>();
        m_game = std::make_unique<QTemporaryDir>();
        QVERIFY(m->useGameIn(m_game->path()));
    }
    void cleanup() {
        // A client a test left running ends before the next test.
        releaseGame(m_game->path());
        QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);
        m.reset();
        m_game.reset();
        m_seams.reset();
    }

    // The argument lists are compared as a whole, so the order server, port, name, token, user
    // name is part of what the rows fix.
    void clientGetsTheServerAndTheSession_data() {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<std::optional<QString>>("token"); // nothing: no session stored
        QTest::addColumn<QString>("username");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("note");
        const auto none = std::optional<QString>();

        // The port is a JSON string here and a number in the next row; both must come out as plain
        // digits. Cyrillic text has to survive the command line.
        QTest::newRow("token and name")
            << QByteArray(R"({"state":"online","ip":"10.0.0.5","game_port":"7000","name":"Север"})")
            << std::optional<QString>("tok-1") << "ёжик"
            << QStringList{"-server=10.0.0.5", "-port=7000", "-serverName=Север", "-token=tok-1",
                           "-username=ёжик"}
            << "Запускаем Север…";
        // Without a session both -token and -username are left out entirely, not passed empty.
        QTest::newRow("no session") << QByteArray(
                                           R"({"state":"online","ip":"h","game_port":7777,"name":"A"})")
                                    << none << "" << QStringList{"-server=h", "-port=7777", "-serverName=A"}
                                    << "Запускаем A…";
        // An empty name drops only -username; the token is still passed.
        QTest::newRow("empty user name")
            << QByteArray(R"({"state":"online","ip":"h","game_port":1,"name":"A"})")
            << std::optional<QString>("t") << ""
            << QStringList{"-server=h", "-port=1", "-serverName=A", "-token=t"} << "Запускаем A…";
        // Address, port and name are all absent from the JSON, so each expected value is the
        // launcher's fallback.
        QTest::newRow("defaults") << QByteArray(R"({"state":"online"})") << none << ""
                                  << QStringList{"-server=127.0.0.1", "-port=9999",
                                                 "-serverName=Veltrana Server"}
                                  << "Запускаем Veltrana Server…";
        QTest::newRow("hostile values stay whole")
            << QByteArray("{\"state\":\"online\",\"ip\":\"a b\",\"game_port\":\"1 2\","
                          "\"name\":\"Арена \\\"Сокол\\\" \\\\ -token=x\"}")
            << std::optional<QString>("t t") << "a\"b"
            << QStringList{"-server=a b", "-port=1 2", "-serverName=Арена \"Сокол\" \\ -token=x",
                           "-token=t t", "-username=a\"b"}
            << "Запускаем Арена \"Сокол\" \\ -token=x…";
    }
    void clientGetsTheServerAndTheSession() {
        QFETCH(QByteArray, server);
        QFETCH(std::optional<QString>, token);
        QFETCH(QString, username);
        QFETCH(QStringList, arguments);
        QFETCH(QString, note);
        // With no token nothing is stored and the username column is not used.
        if (token)
            QVERIFY(m->storeSession(*token, username));

        ServerListScreenState *screen = openWith(QJsonDocument::fromJson(server).object());
        QVERIFY(screen);
        QCOMPARE(m->text("playButton"), QStringLiteral("Играть"));
        m->click("playButton");
        QTRY_COMPARE(m->note(), note);
        // The client is a separate process, so its record can appear later than the note. Waiting
        // for one record also makes first() on the next line valid.
        QTRY_COMPARE(gameStarts(m_game->path()).size(), 1);
        QCOMPARE(gameArguments(QDir(m_game->path()).filePath(gameStarts(m_game->path()).first())), arguments);
        // The button comes back by itself once the start has settled, 300 ms in this test.
        QTRY_VERIFY(m->item("playButton")->isEnabled());
    }

    // The client receives the session: it starts only as the signed release has it. One put in its
    // place with the same size and time is caught by its digest, and nothing starts.
    void onlyTheReleasedClientStarts_data() {
        QTest::addColumn<bool>("impostor");
        QTest::newRow("as released") << false;
        QTest::newRow("same size and time, other bytes") << true;
    }
    void onlyTheReleasedClientStarts() {
        QFETCH(bool, impostor);
        GameInstaller::settings().publicKey.clear(); // the kept manifest as it is: no signature to check here
        const QString client = QDir(m_game->path()).filePath(QStringLiteral("Kestrune.exe"));
        const QByteArray released = veltrana::test::readAll(client);
        const QByteArray manifest =
            QJsonDocument(
                QJsonObject{
                    {QStringLiteral("version"), QStringLiteral("1.0.0")},
                    {QStringLiteral("files"),
                     QJsonArray{QJsonObject{
                         {QStringLiteral("path"), QStringLiteral("Kestrune.exe")},
                         {QStringLiteral("size"), double(released.size())},
                         {QStringLiteral("sha256"),
                          QString::fromLatin1(
                              QCryptographicHash::hash(released, QCryptographicHash::Sha256).toHex())},
                         {QStringLiteral("executable"), true}}}}})
                .toJson();
        QVERIFY(game::keepManifest(m_game->path(), manifest, {}));
        if (impostor) {
            // Records its start just as the released one does, were it started.
            QByteArray other = released;
            other.replace("args.part", "args.PART");
            QCOMPARE(other.size(), released.size());
            const QDateTime modified = QFileInfo(client).lastModified();
            QFile file(client);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(other), other.size());
            QVERIFY(file.flush());
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            file.close();
            QCOMPARE(QFileInfo(client).lastModified(), modified);
        }

        QVERIFY(openWith(MainWindowHarness::serverObject("A", 1)));
        m->click("playButton");
        if (!impostor) {
            QTRY_COMPARE(m->note(), QStringLiteral("Запускаем A…"));
            QTRY_COMPARE(gameStarts(m_game->path()).size(), 1);
            return;
        }
        QTRY_COMPARE(m->note(), QStringLiteral("Файл игры изменён. Проверьте файлы игры в настройках."));
        QTRY_VERIFY(m->item("playButton")->isEnabled());
        QTest::qWait(500); // time for a client that was started after all to say so
        QVERIFY(gameStarts(m_game->path()).isEmpty());
    }

    // Without a game manifest the executable is all there is to go by: Play waits for it with the reason
    // (a press all the same says it), and once it is there the next refresh lets Play start it.
    void withoutAManifestPlayWaitsForTheClient() {
        QVERIFY(QFile::remove(QDir(m_game->path()).filePath(QStringLiteral("Kestrune.exe"))));
        ServerListScreenState *screen = openWith(MainWindowHarness::serverObject("A", 1));
        QVERIFY(screen);
        QCOMPARE(GameInstaller::instance().phase(), GameInstaller::Phase::Unavailable);
        const QString notFound =
            QStringLiteral("Файлы игры не найдены. Проверьте папку установки в настройках.");
        QVERIFY(!m->item("playButton")->isEnabled());
        QCOMPARE(m->toolTipOver(m->item("playButton"), "playBlockedToolTip"), notFound);
        screen->launch(0); // Enter on the card
        QTRY_COMPARE(m->note(), notFound);
        QVERIFY(!screen->isLaunching());

        QVERIFY(installGame(m_game->path()));
        screen->refresh();
        QTRY_VERIFY(m->item("playButton")->isEnabled());
        m->click("playButton");
        QTRY_COMPARE(gameStarts(m_game->path()).size(), 1);
    }

    // A store that cannot be read: the note names the failure in Russian.
    void unreadableStoreIsReportedInRussian() {
        QVERIFY(openWith(MainWindowHarness::serverObject(QStringLiteral("Север"), 7001)));
        // Broken only after the window is open, so the list loads normally and the failure hits
        // the click alone.
        QVERIFY(m->preferences().makeUnusable());
        m->click("playButton");
        QTRY_COMPARE(m->note(),
                     QStringLiteral("Не удалось запустить игру: нет доступа к настройкам лаунчера"));
        QVERIFY(gameStarts(m_game->path()).isEmpty());
    }

    void clientInTheWindowsSubfolderIsFound() {
        const QString windows = QDir(m_game->path()).filePath(QStringLiteral("Windows"));
        QVERIFY(QDir().mkpath(windows));
        // Moved, not copied: with nothing left in the root folder, only a lookup in the subfolder
        // can succeed.
        QVERIFY(QFile::rename(QDir(m_game->path()).filePath(QStringLiteral("Kestrune.exe")),
                              QDir(windows).filePath(QStringLiteral("Kestrune.exe"))));
        QVERIFY(openWith(MainWindowHarness::serverObject("A", 1)));
        m->click("playButton");
        // The record is expected beside the executable that ran, hence the subfolder and not the
        // game folder.
        QTRY_COMPARE(gameStarts(windows).size(), 1);
        QCOMPARE(m->note(), QStringLiteral("Запускаем A…"));
    }

    // A NUL character ends a string in the system call that starts a process, so this server name
    // cannot be put on a command line. The start has to fail, and the note must reveal neither the
    // token nor the arguments.
    void unstartableCommandLineFailsWithoutShowingIt() {
        QVERIFY(m->storeSession(QStringLiteral("secret-token"), QStringLiteral("u")));
        QJsonObject server = MainWindowHarness::serverObject("A", 1);
        server["name"] = QStringLiteral("bad") + QChar(u'\0') + QStringLiteral("name");
        QVERIFY(openWith(server));
        m->click("playButton");
        QTRY_VERIFY(!m->note().isEmpty());
        const QString note = m->note();
        // Only the fixed prefix is compared, since the reason after it is not pinned; the next
        // check demands that some reason is there.
        QVERIFY2(note.startsWith(QStringLiteral("Не удалось запустить игру: ")), qPrintable(note));
        QVERIFY(note.size() > QStringLiteral("Не удалось запустить игру: ").size());
        QVERIFY(!note.contains(QStringLiteral("secret-token")));
        QVERIFY(!note.contains(QStringLiteral("-server")));
        QVERIFY(gameStarts(m_game->path()).isEmpty());
        QVERIFY(m->item("playButton")->isEnabled());
    }

    // One client at a time: while it runs every play button is disabled with the reason (a double
    // click, another card, Enter on a card start nothing more), and its card says it is being played.
    // Once it has ended, Play starts again.
    void oneClientRunsAtATime() {
        Notes::settings().duration = 300ms;
        m->serve(QJsonArray{MainWindowHarness::serverObject("A", 1), MainWindowHarness::serverObject("B", 2),
                            MainWindowHarness::serverObject("C", 3, 0, "maintenance")});
        ServerListScreenState *screen = m->openSettled();
        QVERIFY(screen);
        QTRY_COMPARE(screen->servers()->count(), 3);
        QList<QQuickItem *> cards;
        for (int row = 0; row < 3; ++row) {
            QTRY_VERIFY(card(row));
            cards.append(card(row));
        }
        QVERIFY(!in(cards[2], "playButton")->isEnabled());
        QCOMPARE(in(cards[2], "playButton")->property("text").toString(), QStringLiteral("Недоступен"));
        QVERIFY(holdGame(m_game->path()));

        m->click(in(cards[0], "playButton"));
        m->click(in(cards[0], "playButton")); // a double click
        m->click(in(cards[1], "playButton"));
        QTRY_COMPARE(gameStarts(m_game->path()).size(), 1);
        QVERIFY(running());
        QCOMPARE(m->note(), QStringLiteral("Запускаем A…"));
        QVERIFY(m->settled());
        for (QQuickItem *online : cards.first(2)) {
            QQuickItem *play = in(online, "playButton");
            QVERIFY(!play->isEnabled());
            QCOMPARE(play->property("text").toString(), QStringLiteral("Играть"));
            QCOMPARE(m->toolTipOver(play, "playBlockedToolTip"), QStringLiteral("Игра уже запущена"));
        }
        QVERIFY(in(cards[0], "playingText")->isVisible());
        QCOMPARE(in(cards[0], "playingText")->property("text").toString(), QStringLiteral("Идёт игра"));
        QVERIFY(!in(cards[1], "playingText")->isVisible());
        QVERIFY(!in(cards[2], "playingText")->isVisible());
        // The installer knows it too: its downloads pause while the game runs when the player wants that.
        QVERIFY(GameInstaller::instance().isGameRunning());

        screen->launch(1);
        QTRY_COMPARE(m->note(), QStringLiteral("Игра уже запущена"));
        QTest::qWait(300); // time for a second client to say it started
        QCOMPARE(gameStarts(m_game->path()).size(), 1);

        QVERIFY(releaseGame(m_game->path()));
        QTRY_VERIFY(!running());
        QVERIFY(!GameInstaller::instance().isGameRunning());
        QTRY_VERIFY(in(cards[0], "playButton")->isEnabled() && in(cards[1], "playButton")->isEnabled());
        QVERIFY(!in(cards[0], "playingText")->isVisible());
        m->click(in(cards[1], "playButton"));
        QTRY_COMPARE(gameStarts(m_game->path()).size(), 2);
    }

    // The client outlives the window: a window opened while it runs finds it so.
    void aNewWindowFindsTheClientRunning() {
        QVERIFY(holdGame(m_game->path()));
        QVERIFY(openWith(MainWindowHarness::serverObject("A", 1)));
        m->click("playButton");
        QTRY_VERIFY(running());
        m->close();
        QVERIFY(running());
        QVERIFY(openWith(MainWindowHarness::serverObject("A", 1)));
        QVERIFY(!m->item("playButton")->isEnabled());
        QVERIFY(m->item("playingText")->isVisible());
        QVERIFY(releaseGame(m_game->path()));
        QTRY_VERIFY(m->item("playButton")->isEnabled());
        QVERIFY(!m->item("playingText")->isVisible());
    }

    // How the client ended is told when it is not a clean end: its code, or the signal that ended it.
    void theClientsEndIsTold_data() {
        QTest::addColumn<QString>("end");  // "exit N" or "kill"
        QTest::addColumn<QString>("note"); // "" for none
        QTest::newRow("exit 0") << "exit 0"
                                << "";
        QTest::newRow("exit 3") << "exit 3"
                                << "Игра завершилась с ошибкой (код 3)";
        QTest::newRow("killed") << "kill"
                                << "Игра завершилась с ошибкой (сигнал 9)";
    }
    void theClientsEndIsTold() {
        QFETCH(QString, end);
        QFETCH(QString, note);
        Notes::settings().duration = 200ms;
        QVERIFY(holdGame(m_game->path()));
        QVERIFY(openWith(MainWindowHarness::serverObject("A", 1)));
        m->click("playButton");
        QTRY_VERIFY(clientPid() > 0 && running());
        QTRY_COMPARE(m->note(), QString()); // "Запускаем A…" has gone
        if (end == u"kill")
            QCOMPARE(::kill(clientPid(), SIGKILL), 0);
        else
            QVERIFY(releaseGame(m_game->path(), end.mid(5).toInt()));
        QTRY_VERIFY(!running());
        if (note.isEmpty()) {
            QCOMPARE(m->note(), QString());
            QCOMPARE(m->pendingNotes(), 0);
        } else {
            QCOMPARE(m->note(), note);
        }
        QTRY_VERIFY(m->item("playButton")->isEnabled());
    }

    // The words of an end, Windows' status codes in hexadecimal.
    void endTexts_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<bool>("bySignal");
        QTest::addColumn<QString>("text");
        QTest::newRow("clean") << 0u << false << "";
        QTest::newRow("code") << 1u << false << "Игра завершилась с ошибкой (код 1)";
        QTest::newRow("largest plain code") << 65535u << false << "Игра завершилась с ошибкой (код 65535)";
        QTest::newRow("access violation")
            << 0xC0000005u << false << "Игра завершилась с ошибкой (код 0xC0000005)";
        QTest::newRow("status of six digits")
            << 0x10000u << false << "Игра завершилась с ошибкой (код 0x00010000)";
        QTest::newRow("signal") << 11u << true << "Игра завершилась с ошибкой (сигнал 11)";
    }
    void endTexts() {
        QFETCH(quint32, code);
        QFETCH(bool, bySignal);
        QFETCH(QString, text);
        QCOMPARE(GameClient::endText({code, bySignal}), text);
    }

    // What the window does once the client has started, as the settings chose.
    void windowFollowsTheChoice_data() {
        QTest::addColumn<QString>("stored"); // under "game.window_on_start"; null: nothing stored
        QTest::addColumn<bool>("minimized");
        QTest::newRow("nothing stored") << QString() << false;
        QTest::newRow("keep") << "keep" << false;
        QTest::newRow("minimize") << "minimize" << true;
        QTest::newRow("anything else") << "свернуть" << false;
    }
    void windowFollowsTheChoice() {
        QFETCH(QString, stored);
        QFETCH(bool, minimized);
        m->preferences().set(GameStartPreferences::kWindowOnStartKey, stored);
        ServerListScreenState *screen = openWith(MainWindowHarness::serverObject("A", 1));
        QVERIFY(screen);
        QVERIFY(!(m->window()->windowStates() & Qt::WindowMinimized));
        m->click("playButton");
        QTRY_COMPARE(gameStarts(m_game->path()).size(), 1);
        QTRY_VERIFY(!screen->isLaunching());
        QTRY_COMPARE(bool(m->window()->windowStates() & Qt::WindowMinimized), minimized);
        QTest::qWait(100);
        QCOMPARE(bool(m->window()->windowStates() & Qt::WindowMinimized), minimized);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestGameLaunch)
#include "tst_game_launch.moc"
