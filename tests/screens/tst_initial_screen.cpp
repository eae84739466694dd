// The start-up screen through its real page: the stages and the progress of an update run, the exit
// after an installed update, and the session check with its three destinations.
#include "account/auth_service.h"
#include "app/initial_screen.h"
#include "game/install_folder.h"
#include "page_harness.h"
#include "settings_guard.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <qcorosignal.h>

using namespace veltrana::test;
using Request = TlsTestServer::Request;
using namespace std::chrono_literals;

namespace {

// Lets a scripted update run go on one step at a time.
class Gate : public QObject {
    Q_OBJECT
public:
    // Opens the gate once a run waits at it: the run starts only after the window has drawn the screen.
    bool open() {
        if (!QTest::qWaitFor([this] { return isSignalConnected(QMetaMethod::fromSignal(&Gate::opened)); }))
            return false;
        emit opened();
        return true;
    }
signals:
    // One emission resumes the coroutine at its current co_await and is not remembered: with
    // nobody waiting it is lost. Tests therefore wait for a visible effect before they emit again.
    void opened();
};

// The scripted runs are free functions called by the screen, so they reach the gate through this
// pointer; initTestCase() sets it before any run starts.
Gate *g_gate = nullptr;

QCoro::Task<bool> failingDownload(InitialScreenState::StageCallback onStage,
                                  InitialScreenState::ProgressCallback onProgress) {
    co_await qCoro(g_gate, &Gate::opened);
    onStage({UpdateStage::Kind::Versions, QStringLiteral("Версия лаунчера: 1.0.0; доступна: 1.1.0")});
    onStage({UpdateStage::Kind::Downloading, QStringLiteral("Скачиваем обновление…")});
    onProgress(100, 0);
    co_await qCoro(g_gate, &Gate::opened);
    onProgress(600, 500);
    co_await qCoro(g_gate, &Gate::opened);
    onProgress(1280, 1048576);
    onStage({UpdateStage::Kind::Unpacking, QStringLiteral("Распаковываем обновление…")});
    onStage({UpdateStage::Kind::Failed, QStringLiteral("Не удалось обновить лаунчер: архив повреждён")});
    co_await qCoro(g_gate, &Gate::opened);
    co_return false;
}

QCoro::Task<bool> installedUpdate(InitialScreenState::StageCallback onStage,
                                  InitialScreenState::ProgressCallback) {
    co_await qCoro(g_gate, &Gate::opened);
    onStage({UpdateStage::Kind::Installing, QStringLiteral("Устанавливаем обновление…")});
    co_await qCoro(g_gate, &Gate::opened);
    co_return true;
}

// The one stage the next run reports, and whether it has.
UpdateStage g_stage;
bool g_stageReported = false;

QCoro::Task<bool> oneStage(InitialScreenState::StageCallback onStage, InitialScreenState::ProgressCallback) {
    co_await qCoro(g_gate, &Gate::opened);
    onStage(g_stage);
    g_stageReported = true;
    co_await qCoro(g_gate, &Gate::opened);
    co_return false;
}

// A screen's state, for its wait on the window's frame.
class DrawnProbe : public ScreenState {
public:
    using ScreenState::ScreenState;
    using ScreenState::drawn;
};

// Waits as a screen does and notes how many frames `window` had swapped when the wait ended.
QCoro::Task<> noteFramesAfterDrawn(DrawnProbe *state, std::chrono::milliseconds limit, const QSignalSpy *frames,
                                   std::optional<qsizetype> *framesThen) {
    co_await state->drawn(limit);
    *framesThen = frames->count();
}

// Listening on port 0 makes the system pick a free port; closing the probe leaves an address where
// connections are refused. Returns an empty URL if no port could be opened.
QUrl closedOrigin() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
}

} // namespace

class TestInitialScreen : public QObject {
    Q_OBJECT

    PageEnvironment m_env;
    // A member, so it outlives every PageWindow and any coroutine still waiting on it when a test
    // ends.
    Gate m_gate;
    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it

    QString text(const PageWindow &frame, const char *name) const {
        return frame.item(QString::fromLatin1(name))->property("text").toString();
    }
    // isVisible() is the effective visibility in Qt Quick: an item inside a hidden parent counts
    // as hidden too.
    bool shown(const PageWindow &frame, const char *name) const {
        return frame.item(QString::fromLatin1(name))->isVisible();
    }

private slots:
    void initTestCase() { g_gate = &m_gate; }
    void init() {
        m_env.reset();
        // Taken before the origin is replaced, so that cleanup() can undo the replacement.
        m_seams.emplace();
        AuthService::settings().origin = m_env.api().origin();
    }
    void cleanup() { m_seams.reset(); }

    // The screen as it opens shows the logo. Only the stage texts of downloading, unpacking and installing
    // are shown; the byte line appears only with a declared length, the bar is clamped, and a failed run
    // leaves the last stage and bar on screen until the session check takes over.
    void updateStagesAndProgress() {
        InitialScreenState::settings().checkAndUpdate = failingDownload;
        PageWindow frame(QStringLiteral("/"));
        auto *state = frame.state<InitialScreenState>();
        QVERIFY(state);
        QCOMPARE(text(frame, "stageText"), QStringLiteral("Проверяем обновления…"));
        QVERIFY(shown(frame, "busyIndicator"));
        QVERIFY(!shown(frame, "byteLine"));
        // The logo, from the launcher's own image provider through the window's resource policy.
        QQuickItem *logo = frame.item(QStringLiteral("logo"));
        QTRY_COMPARE(logo->property("status").toInt(), 1 /* Image.Ready */);
        QCOMPARE(QSizeF(logo->width(), logo->height()), QSizeF(128, 128));
        QStringList stages;
        connect(state, &InitialScreenState::stageChanged, this,
                [&stages, state] { stages.append(state->stage()); });

        QVERIFY(m_gate.open()); // a waiting coroutine goes on from the event loop
        QTRY_COMPARE(text(frame, "stageText"), QStringLiteral("Скачиваем обновление…"));
        QVERIFY(shown(frame, "busyIndicator")); // no declared length
        QVERIFY(!shown(frame, "byteLine"));
        QVERIFY(!shown(frame, "downloadBar"));

        QVERIFY(m_gate.open());
        QTRY_VERIFY(!shown(frame, "busyIndicator"));
        QVERIFY(shown(frame, "downloadBar"));
        QCOMPARE(frame.item(QStringLiteral("downloadBar"))->property("value").toDouble(), 1.0);
        QCOMPARE(text(frame, "byteLine"), QStringLiteral("600.0 Б / 500.0 Б"));

        QVERIFY(m_gate.open());
        QTRY_COMPARE(text(frame, "stageText"), QStringLiteral("Распаковываем обновление…"));
        QCOMPARE(text(frame, "byteLine"), QStringLiteral("1.3 КБ / 1.0 МБ"));
        QCOMPARE(frame.item(QStringLiteral("downloadBar"))->property("value").toDouble(), 1280.0 / 1048576.0);

        QSignalSpy progress(state, &InitialScreenState::progressChanged);
        QVERIFY(m_gate.open());
        QTRY_COMPARE(frame.screens(), QStringList({"loginScreen"}));
        QCOMPARE(progress.count(), 1); // the bar went with "Проверяем сессию…"
        QCOMPARE(stages, QStringList({QStringLiteral("Скачиваем обновление…"),
                                      QStringLiteral("Распаковываем обновление…"),
                                      QStringLiteral("Проверяем сессию…")}));
    }

    // The stage's kind alone decides whether the screen shows it: a stage of a shown kind is shown with
    // its text however it is worded, and one of another kind is dropped even when it reads like a shown one.
    void stageKindDecides_data() {
        using Kind = UpdateStage::Kind;
        QTest::addColumn<UpdateStage::Kind>("kind");
        QTest::addColumn<QString>("wording");
        QTest::addColumn<bool>("shown");
        QTest::newRow("downloading, reworded")
            << Kind::Downloading << QStringLiteral("Загрузка: 3 из 7") << true;
        QTest::newRow("unpacking, reworded")
            << Kind::Unpacking << QStringLiteral("Архив раскрывается") << true;
        QTest::newRow("installing, reworded")
            << Kind::Installing << QStringLiteral("Новая версия ставится") << true;
        // An out-of-date release says so, and start-up goes on.
        QTest::newRow("expired") << Kind::Expired << QStringLiteral("Обновление устарело: срок подписи истёк")
                                 << true;
        QTest::newRow("a failure that reads like a download")
            << Kind::Failed << QStringLiteral("Скачиваем обновление… не вышло") << false;
        QTest::newRow("versions that read like an install")
            << Kind::Versions << QStringLiteral("Устанавливаем 1.1.0 вместо 1.0.0") << false;
        QTest::newRow("busy, reading like an unpacking")
            << Kind::Busy << QStringLiteral("Распаковываем обновление…") << false;
    }
    void stageKindDecides() {
        QFETCH(UpdateStage::Kind, kind);
        QFETCH(QString, wording);
        QFETCH(bool, shown);
        g_stage = {kind, wording};
        g_stageReported = false;
        InitialScreenState::settings().checkAndUpdate = oneStage;
        PageWindow frame(QStringLiteral("/"));
        QVERIFY(m_gate.open());
        QTRY_VERIFY(g_stageReported);
        QCOMPARE(text(frame, "stageText"), shown ? wording : QStringLiteral("Проверяем обновления…"));
        QVERIFY(m_gate.open());
        QTRY_COMPARE(frame.screens(), QStringList({"loginScreen"}));
    }

    // After an installed update: the ready text, then the exit with code 0 once the pause is over,
    // and no session check.
    void installedUpdateEndsTheProcess() {
        static QList<int> exits;
        exits.clear();
        InitialScreenState::settings().checkAndUpdate = installedUpdate;
        InitialScreenState::settings().exitProcess = [](int code) { exits.append(code); };
        InitialScreenState::settings().restartPause = 100ms;
        QVERIFY(m_env.storeSession(QStringLiteral("tok")));
        const qsizetype before = m_env.api().requests().size();
        PageWindow frame(QStringLiteral("/"));
        QVERIFY(m_gate.open());
        QTRY_COMPARE(text(frame, "stageText"), QStringLiteral("Устанавливаем обновление…"));
        QVERIFY(m_gate.open());
        QTRY_COMPARE(text(frame, "stageText"), QStringLiteral("Обновление готово. Перезапускаем лаунчер…"));
        QVERIFY(exits.isEmpty());
        QTRY_COMPARE(exits, QList<int>({0}));
        QCOMPARE(m_env.api().requests().size(), before);
        QVERIFY(m_env.hasSessionFile());
        QCOMPARE(frame.screens(), QStringList({"initialScreen"}));
    }

    // The update run waits for the window to draw the screen: a frame after the call ends the wait, also
    // when the screen gets its window only after it; a window that draws nothing ends it at the limit.
    void drawnWaitsForTheWindowsFrame_data() {
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<bool>("screenPlacedLater");
        QTest::newRow("shown window") << true << false;
        QTest::newRow("screen placed in it after the call") << true << true;
        QTest::newRow("hidden window") << false << false;
    }
    void drawnWaitsForTheWindowsFrame() {
        QFETCH(bool, windowShown);
        QFETCH(bool, screenPlacedLater);
        QQuickWindow window;
        window.resize(200, 120);
        QQuickItem screen;
        if (!screenPlacedLater)
            screen.setParentItem(window.contentItem());
        DrawnProbe state(&screen);
        if (windowShown) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTest::qWait(50); // the frames of the showing are over
        }
        QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
        const auto limit = windowShown ? 10s : 150ms;
        std::optional<qsizetype> framesThen;
        QElapsedTimer clock;
        clock.start();
        noteFramesAfterDrawn(&state, limit, &frames, &framesThen);
        QVERIFY(!framesThen);
        if (screenPlacedLater)
            screen.setParentItem(window.contentItem());
        window.update();
        QTRY_VERIFY_WITH_TIMEOUT(framesThen, 15000);
        if (windowShown) {
            QVERIFY(*framesThen >= 1);
            QCOMPARE_LT(clock.elapsed(), 5000);
        } else {
            QCOMPARE(*framesThen, 0);
            QCOMPARE_GE(clock.elapsed(), 150);
        }
    }

    void sessionCheck_data() {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("apiStatus"); // 0: the API cannot be reached
        QTest::addColumn<QStringList>("screens");
        QTest::addColumn<QByteArray>("authorization"); // of the token check; empty: no check
        QTest::addColumn<bool>("kept");
        const QByteArray later = R"(,"username":"u","expires":"2999-01-01T00:00:00Z"})";
        const QString folder = QStringLiteral("D:\\Games");
        const QStringList login{"loginScreen"}, home{"installFolderScreen"}, servers{"serverListScreen"};
        QTest::newRow("no session") << QByteArray() << folder << 200 << login << QByteArray() << false;
        QTest::newRow("empty token") << R"({"token":"")" + later << folder << 200 << login << QByteArray()
                                     << false;
        QTest::newRow("no token") << R"({"token":null)" + later << folder << 200 << login << QByteArray()
                                  << false;
        QTest::newRow("expired") << QByteArray(R"({"token":"abc","expires":"2001-01-01T00:00:00Z"})")
                                 << folder << 200 << login << QByteArray() << false;
        QTest::newRow("token is the number 123")
            << R"({"token":123)" + later << QString() << 200 << home << QByteArray("Bearer 123") << true;
        QTest::newRow("refused") << R"({"token":"abc")" + later << folder << 401 << login
                                 << QByteArray("Bearer abc") << false;
        QTest::newRow("API unreachable")
            << R"({"token":"abc")" + later << folder << 0 << login << QByteArray() << false;
        QTest::newRow("valid, no folder")
            << R"({"token":"abc")" + later << QString() << 200 << home << QByteArray("Bearer abc") << true;
        QTest::newRow("valid, folder")
            << R"({"token":"abc")" + later << folder << 200 << servers << QByteArray("Bearer abc") << true;
    }
    void sessionCheck() {
        QFETCH(QByteArray, session);
        QFETCH(QString, folder);
        QFETCH(int, apiStatus);
        QFETCH(QStringList, screens);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, kept);
        m_env.writeSession(session);
        if (!folder.isEmpty())
            m_env.preferences().set(InstallFolder::kInstallDirectoryKey, folder);
        if (apiStatus == 0)
            AuthService::settings().origin = closedOrigin();
        m_env.api().setHandler([apiStatus](const Request &) {
            return TlsTestServer::json(apiStatus,
                                       apiStatus == 200 ? R"({"valid":true})" : R"({"valid":false})");
        });

        // The session checks only: the server list that follows asks the same server for the master list,
        // and that request may come in before the screens are compared.
        const auto checks = [this] { return m_env.api().requestsTo("/api/auth/validate-token"); };
        const qsizetype before = checks().size();
        PageWindow frame(QStringLiteral("/"));
        QTRY_COMPARE(frame.screens(), screens);
        if (authorization.isEmpty()) {
            QCOMPARE(checks().size(), before);
        } else {
            QCOMPARE(checks().size(), before + 1);
            QCOMPARE(checks().last().header("Authorization"), authorization);
        }
        QCOMPARE(m_env.hasSessionFile(), kept);
    }

    // A session file that cannot be deleted does not keep the screen waiting: sign-in follows.
    void undeletableSessionLeadsToSignIn() {
        // Creates a directory at the path of the session file, which a plain file removal cannot
        // delete.
        QVERIFY(QDir().mkpath(m_env.sessionFile()));
        PageWindow frame(QStringLiteral("/"));
        QTRY_COMPARE(frame.screens(), QStringList({"loginScreen"}));
    }
};

// The moc include below covers both Q_OBJECT classes defined here, Gate and the test class.
QTEST_MAIN(TestInitialScreen)
#include "tst_initial_screen.moc"
