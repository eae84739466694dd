#include "page_harness.h"
#include "settings_guard.h"
#include "test_files.h"

#include "game/game_files.h"
#include "game/game_installer.h"

#include <QDir>
#include <QFile>

using veltrana::test::gameArguments;
using veltrana::test::gameStarts;
using veltrana::test::installGame;
using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)

// The play button: the game client is started with the server and the session on its command line,
// and the outcome is told in a note at the bottom of the window.
class TestGameLaunch : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    std::unique_ptr<MainWindowHarness> m;
    std::unique_ptr<QTemporaryDir> m_game;

    // Opens the window on one server and waits for its card.
    ServerListScreenState *openWith(const QJsonObject &server) {
        ServerListScreenState *screen = m->openWith(QJsonArray{server});
        return screen && QTest::qWaitFor([&] { return m->item("playButton") != nullptr; }, 10000) ? screen
                                                                                                  : nullptr;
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
    }
    void cleanup() {
        m.reset();
        m_game.reset();
        m_seams.reset();
    }

    void clientGetsTheServerAndTheSession_data() {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<std::optional<QString>>("token"); // nothing: no session stored
        QTest::addColumn<QString>("username");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("note");
        const auto none = std::optional<QString>();

        QTest::newRow("token and name")
            << QByteArray(R"({"state":"online","ip":"10.0.0.5","game_port":"7000","name":"Север"})")
            << std::optional<QString>("tok-1") << "ёжик"
            << QStringList{"-server=10.0.0.5", "-port=7000", "-serverName=Север", "-token=tok-1",
                           "-username=ёжик"}
            << "Запускаем Север…";
        QTest::newRow("no session") << QByteArray(
                                           R"({"state":"online","ip":"h","game_port":7777,"name":"A"})")
                                    << none << "" << QStringList{"-server=h", "-port=7777", "-serverName=A"}
                                    << "Запускаем A…";
        QTest::newRow("empty user name")
            << QByteArray(R"({"state":"online","ip":"h","game_port":1,"name":"A"})")
            << std::optional<QString>("t") << ""
            << QStringList{"-server=h", "-port=1", "-serverName=A", "-token=t"} << "Запускаем A…";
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
        if (token)
            QVERIFY(m->storeSession(*token, username));

        ServerListScreenState *screen = openWith(QJsonDocument::fromJson(server).object());
        QVERIFY(screen);
        QCOMPARE(m->text("playButton"), QStringLiteral("Играть"));
        m->click("playButton");
        QTRY_COMPARE(m->note(), note);
        QTRY_COMPARE(gameStarts(m_game->path()).size(), 1);
        QCOMPARE(gameArguments(QDir(m_game->path()).filePath(gameStarts(m_game->path()).first())), arguments);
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

    void missingClientIsReportedAndNothingStarts() {
        QVERIFY(QFile::remove(QDir(m_game->path()).filePath(QStringLiteral("Kestrune.exe"))));
        QVERIFY(openWith(MainWindowHarness::serverObject("A", 1)));
        m->click("playButton");
        QTRY_COMPARE(m->note(),
                     QStringLiteral("Файлы игры не найдены. Проверьте папку установки в настройках."));
        QVERIFY(m->item("playButton")->isEnabled());
        QVERIFY(!m->screen()->isLaunching());
    }

    // A store that cannot be read: the note names the failure in Russian.
    void unreadableStoreIsReportedInRussian() {
        QVERIFY(openWith(MainWindowHarness::serverObject(QStringLiteral("Север"), 7001)));
        QVERIFY(m->preferences().makeUnusable());
        m->click("playButton");
        QTRY_COMPARE(m->note(),
                     QStringLiteral("Не удалось запустить игру: нет доступа к настройкам лаунчера"));
        QVERIFY(gameStarts(m_game->path()).isEmpty());
    }

    void clientInTheWindowsSubfolderIsFound() {
        const QString windows = QDir(m_game->path()).filePath(QStringLiteral("Windows"));
        QVERIFY(QDir().mkpath(windows));
        QVERIFY(QFile::rename(QDir(m_game->path()).filePath(QStringLiteral("Kestrune.exe")),
                              QDir(windows).filePath(QStringLiteral("Kestrune.exe"))));
        QVERIFY(openWith(MainWindowHarness::serverObject("A", 1)));
        m->click("playButton");
        QTRY_COMPARE(gameStarts(windows).size(), 1);
        QCOMPARE(m->note(), QStringLiteral("Запускаем A…"));
    }

    void unstartableCommandLineFailsWithoutShowingIt() {
        QVERIFY(m->storeSession(QStringLiteral("secret-token"), QStringLiteral("u")));
        QJsonObject server = MainWindowHarness::serverObject("A", 1);
        server["name"] = QStringLiteral("bad") + QChar(u'\0') + QStringLiteral("name");
        QVERIFY(openWith(server));
        m->click("playButton");
        QTRY_VERIFY(!m->note().isEmpty());
        const QString note = m->note();
        QVERIFY2(note.startsWith(QStringLiteral("Не удалось запустить игру: ")), qPrintable(note));
        QVERIFY(note.size() > QStringLiteral("Не удалось запустить игру: ").size());
        QVERIFY(!note.contains(QStringLiteral("secret-token")));
        QVERIFY(!note.contains(QStringLiteral("-server")));
        QVERIFY(gameStarts(m_game->path()).isEmpty());
        QVERIFY(m->item("playButton")->isEnabled());
    }

    void onePressStartsOneClientForEveryCard() {
        m->serve(QJsonArray{MainWindowHarness::serverObject("A", 1), MainWindowHarness::serverObject("B", 2),
                            MainWindowHarness::serverObject("C", 3, 0, "maintenance")});
        QVERIFY(m->open());
        ServerListScreenState *screen = m->screen();
        QVERIFY(screen);
        QTRY_COMPARE(screen->servers()->count(), 3);
        auto *list = m->item("serverList");
        QList<QQuickItem *> buttons;
        for (int row = 0; row < 3; ++row) {
            QQuickItem *card = nullptr;
            QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, card),
                                                  Q_ARG(int, row)) &&
                        card);
            buttons.append(card->findChild<QQuickItem *>(QStringLiteral("playButton")));
        }
        QVERIFY(!buttons[2]->isEnabled());
        QCOMPARE(buttons[2]->property("text").toString(), QStringLiteral("Недоступен"));

        m->click(buttons[0]);
        m->click(buttons[0]); // a double click
        m->click(buttons[1]);
        screen->launch(1);
        // While the start settles, every online card reads "Играть" and is disabled.
        for (QQuickItem *button : buttons.first(2)) {
            QVERIFY(!button->isEnabled());
            QCOMPARE(button->property("text").toString(), QStringLiteral("Играть"));
        }
        QTRY_VERIFY(buttons[0]->isEnabled() && buttons[1]->isEnabled());
        QTRY_COMPARE(gameStarts(m_game->path()).size(), 1);
        QCOMPARE(m->note(), QStringLiteral("Запускаем A…"));
        QCOMPARE(m->pendingNotes(), 0);
    }
};

QTEST_MAIN(TestGameLaunch)
#include "tst_game_launch.moc"
