// The session watcher against a real TLS account API: when it signs out, in which order, from which
// screen it navigates, and how starts and stops of different screens share its one timer.
#include "account/auth_service.h"
#include "account/auth_watcher.h"
#include "account/session_manager.h"
#include "app/veltrana_app.h"
#include "test_support.h"
#include "tls_test_server.h"
#include "ui/navigator.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using veltrana::test::TlsTestServer;
using Request = TlsTestServer::Request;
using Reply = TlsTestServer::Reply;
using namespace std::chrono_literals;

namespace {

// A screen shown in a window of its own: an object of its own QML engine, whose navigator records where
// the watcher sends it.
struct Screen {
    QQmlEngine engine;
    std::unique_ptr<QObject> object;
    std::unique_ptr<QSignalSpy> navigations;

    Screen() {
        QQmlComponent component(&engine);
        component.setData("import QtQml\nQtObject {}", QUrl(QStringLiteral("qrc:/screen.qml")));
        object.reset(component.create());
        navigations =
            std::make_unique<QSignalSpy>(Navigator::forEngine(&engine), &Navigator::replaceAllRequested);
    }
    // The routes it was sent to, as page addresses.
    QList<QUrl> routes() const {
        QList<QUrl> pages;
        for (const auto &arguments : *navigations)
            pages.append(arguments.value(0).toUrl());
        return pages;
    }
    // Sent to sign-in, and nowhere else (ticks under way at the same time may each sign out).
    bool signedOut() const;
};

const QUrl kLoginPage = VeltranaApp::pageForRoute(QStringLiteral("/login"));

bool Screen::signedOut() const {
    const QList<QUrl> pages = routes();
    return !pages.isEmpty() && pages.count(kLoginPage) == pages.size();
}

} // namespace

class TestAuthWatcher : public QObject {
    Q_OBJECT

    QTemporaryDir m_appData;
    veltrana::test::IsolatedPreferences m_preferences;
    TlsTestServer m_api;

    QString sessionFile() const { return *SessionManager::sessionFile(); }
    void storeSession(const QString &token) {
        const auto expires = iso8601::Instant::fromDateTime(QDateTime::currentDateTimeUtc().addDays(1));
        QVERIFY(SessionManager::saveSession(token, QStringLiteral("u"), expires).has_value());
    }
    void answer(int status, std::chrono::milliseconds delay = 0ms) {
        m_api.setHandler([status, delay](const Request &) {
            Reply reply =
                TlsTestServer::json(status, status == 200 ? R"({"valid":true})" : R"({"valid":false})");
            reply.delay = delay;
            return reply;
        });
    }
    int checks() const { return int(m_api.requests().size()); }

private slots:
    void initTestCase() {
        qputenv("APPDATA", m_appData.path().toUtf8());
        QVERIFY(m_api.listen());
        AuthService::settings().origin = m_api.origin();
        TlsTestServer::trustOnly({m_api.origin()});

        // Before any start, a stop does nothing.
        AuthWatcher::stop(nullptr);
        QVERIFY(!AuthWatcher::isRunning());
    }
    void init() {
        AuthWatcher::settings().period = 50ms;
        AuthService::settings().timeout = AuthService::kTimeout;
        QFile::remove(sessionFile());
    }
    void cleanup() {
        // Leave no timer and no check behind for the next test.
        Screen last;
        AuthWatcher::start(last.object.get());
        AuthWatcher::stop(last.object.get());
        QVERIFY(!AuthWatcher::isRunning());
        QTRY_COMPARE(AuthWatcher::checksUnderWay(), 0);
    }

    // Each way to lose the session signs out: the timer stops, the file goes, and the screen's window
    // shows the sign-in screen alone. No check runs at the start.
    void signsOut_data() {
        QTest::addColumn<QByteArray>("session"); // empty: no file
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("authorization"); // of the check; empty: none is made
        QTest::newRow("no session file") << QByteArray() << 200 << QByteArray();
        QTest::newRow("expired") << QByteArray(R"({"token":"t","expires":"2001-01-01T00:00:00Z"})") << 200
                                 << QByteArray();
        QTest::newRow("no token") << QByteArray(R"({"username":"u","expires":"2999-01-01T00:00:00Z"})") << 200
                                  << QByteArray();
        QTest::newRow("refused") << QByteArray(R"({"token":"abc","expires":"2999-01-01T00:00:00Z"})") << 401
                                 << QByteArray("Bearer abc");
        QTest::newRow("empty token is checked like any other")
            << QByteArray(R"({"token":"","expires":"2999-01-01T00:00:00Z"})") << 401 << QByteArray("Bearer");
    }
    void signsOut() {
        QFETCH(QByteArray, session);
        QFETCH(int, status);
        QFETCH(QByteArray, authorization);
        if (!session.isEmpty()) {
            QFile file(sessionFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(session);
        }
        answer(status);
        const int before = checks();
        Screen screen;
        AuthWatcher::start(screen.object.get());
        QVERIFY(AuthWatcher::isRunning());
        QCOMPARE(checks(), before);

        QTRY_VERIFY(screen.signedOut());
        QVERIFY(!AuthWatcher::isRunning());
        QVERIFY(!QFile::exists(sessionFile()));
        if (authorization.isEmpty()) {
            QCOMPARE(checks(), before);
        } else {
            QVERIFY(checks() > before);
            QCOMPARE(m_api.requests().last().header("Authorization").trimmed(), authorization);
        }
    }

    // An accepted token: tick after tick, nothing changes.
    void acceptedTokenKeepsTheSession() {
        storeSession(QStringLiteral("good"));
        answer(200);
        Screen screen;
        const int before = checks();
        AuthWatcher::start(screen.object.get());
        QTRY_VERIFY(checks() >= before + 3);
        QVERIFY(AuthWatcher::isRunning());
        QVERIFY(QFile::exists(sessionFile()));
        QCOMPARE(screen.navigations->count(), 0);
    }

    // Ticks do not wait for each other: with checks that hang until their time limit, new ones keep
    // starting, and the first time-out signs out.
    void ticksDoNotWaitForEachOther() {
        AuthService::settings().timeout = 2000ms;
        storeSession(QStringLiteral("slow"));
        m_api.setHandler([](const Request &) {
            Reply reply;
            reply.silent = true;
            return reply;
        });
        Screen screen;
        const int before = checks();
        AuthWatcher::start(screen.object.get());
        QTRY_VERIFY(checks() >= before + 3);
        QVERIFY(screen.navigations->isEmpty());
        QTRY_VERIFY(screen.signedOut());
        QVERIFY(!AuthWatcher::isRunning());
        QVERIFY(!QFile::exists(sessionFile()));
        // The checks still under way run to their end, and each of them signs out again.
        QTRY_COMPARE(AuthWatcher::checksUnderWay(), 0);
        QCOMPARE(screen.navigations->count(), checks() - before);
        QVERIFY(screen.signedOut());
    }

    // A second start replaces the first timer and its screen: only the second screen is sent to sign-in.
    // A stop from the first screen, which has lost the watcher, leaves the second one's timer running.
    void secondStartTakesOver() {
        storeSession(QStringLiteral("abc"));
        answer(401);
        Screen first, second;
        AuthWatcher::start(first.object.get());
        AuthWatcher::start(second.object.get());
        AuthWatcher::stop(first.object.get());
        QVERIFY(AuthWatcher::isRunning());
        QTRY_VERIFY(second.signedOut());
        QCOMPARE(first.navigations->count(), 0);
        QVERIFY(!AuthWatcher::isRunning());
    }

    void stopCancelsTheTimer() {
        storeSession(QStringLiteral("abc"));
        answer(401);
        Screen screen;
        AuthWatcher::start(screen.object.get());
        AuthWatcher::stop(screen.object.get());
        QVERIFY(!AuthWatcher::isRunning());
        AuthWatcher::stop(screen.object.get()); // a second stop does nothing
        QVERIFY(!AuthWatcher::isRunning());

        // A later watcher notices the refused session; the stopped one never ticked.
        Screen later;
        AuthWatcher::start(later.object.get());
        QTRY_VERIFY(later.signedOut());
        QCOMPARE(screen.navigations->count(), 0);
    }

    // A tick under way when its screen closes still deletes the session, but navigates nowhere.
    void tickAfterItsScreenClosed() {
        storeSession(QStringLiteral("abc"));
        answer(401, 300ms);
        auto screen = std::make_unique<Screen>();
        QSignalSpy *navigations = screen->navigations.get();
        AuthWatcher::start(screen->object.get());
        const int before = checks();
        QTRY_VERIFY(checks() > before); // a check is out (a slow build may start several)
        screen->object.reset();
        QTRY_VERIFY(!QFile::exists(sessionFile()));
        QCOMPARE(navigations->count(), 0);
        QVERIFY(!AuthWatcher::isRunning());
    }
};

QTEST_MAIN(TestAuthWatcher)
#include "tst_auth_watcher.moc"
