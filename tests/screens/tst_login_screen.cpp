// The sign-in screen through its real page: what is sent, what is stored, the messages, the busy
// guard, the keyboard, and what happens when the screen closes during an attempt.
#include "account/auth_service.h"
#include "account/login_screen.h"
#include "account/session_manager.h"
#include "page_harness.h"
#include "ui/navigator.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace veltrana::test;
using Reply = TlsTestServer::Reply;
using Request = TlsTestServer::Request;
using namespace std::chrono_literals;

// Lets a whole reply, with status, body and delay, be a column of test data: addColumn() and
// QFETCH handle values through their meta-type.
Q_DECLARE_METATYPE(TlsTestServer::Reply)

namespace {
// A complete answer that signs in when it comes with status 200. The failure rows reuse it where
// something other than the body has to be the cause.
const QByteArray kAnswer = R"({"token":"tok-1","username":"Игрок","expires":"2031-05-06T07:08:09.000Z"})";

// Counts sign-in requests apart from other traffic. The tests compare it with a count taken at
// their start, so requests made earlier don't matter.
int loginRequests(const TlsTestServer &api) {
    return int(api.requestsTo("/api/auth/login").size());
}
} // namespace

class TestLoginScreen : public QObject {
    Q_OBJECT

    PageEnvironment m_env;

private slots:
    // Gives each test a reset environment and the default request timeout, whatever the test
    // before it has set.
    void init() {
        m_env.reset();
        AuthService::settings().timeout = AuthService::kTimeout;
    }

    // Success: e-mail trimmed, password exactly as typed, the session stored, and "/home" takes the
    // place of this sign-in screen only; an "expires" without a zone is local time.
    void signInStoresTheSessionAndReplacesOnlyThisScreen() {
        qputenv("TZ", "UTC-3"); // POSIX sign: three hours east of UTC
        // The C library takes over a changed TZ reliably only after this call; the local time in
        // the answer depends on it.
        tzset();
        m_env.api().setHandler([](const Request &) {
            return TlsTestServer::json(
                200, R"({"token":"tok-1","username":"Игрок","expires":"2031-05-06T15:00:00"})");
        });
        // Reaching sign-in through the link leaves the registration screen underneath. That makes
        // it visible whether success replaces the top screen or the whole stack.
        PageWindow frame(QStringLiteral("/register"));
        frame.click(QStringLiteral("loginLink"));
        QCOMPARE(frame.screens(), QStringList({"registerScreen", "loginScreen"}));

        frame.type(QStringLiteral("emailField"), QStringLiteral("  player@example.org  "));
        frame.type(QStringLiteral("passwordField"), QStringLiteral(" pass word "));
        frame.click(QStringLiteral("loginButton"));

        // Polled, as the answer comes in through the event loop. The registration screen is still
        // at the bottom, and the folder screen stands where sign-in was.
        QTRY_COMPARE(frame.screens(), QStringList({"registerScreen", "installFolderScreen"}));
        const Request sent = m_env.api().requests().last();
        QCOMPARE(sent.target, QByteArray("/api/auth/login"));
        // Compared byte by byte: the spaces around the e-mail are gone, those in and around the
        // password are kept, and the key order is fixed too.
        QCOMPARE(sent.body, QByteArray(R"({"email":"player@example.org","password":" pass word "})"));

        const auto session = SessionManager::loadSession();
        QVERIFY(session);
        QCOMPARE(session->value("token").toString(), QStringLiteral("tok-1"));
        QCOMPARE(session->value("username").toString(), QStringLiteral("Игрок"));
        // The answer said 15:00 without a zone. Local time is three hours ahead of UTC here, so
        // 12:00 is stored, with milliseconds and a "Z".
        QCOMPARE(session->value("expires").toString(), QStringLiteral("2031-05-06T12:00:00.000Z"));
        qunsetenv("TZ");
        tzset();
    }

    // Two messages divide the failures. A status other than 200 or a body that isn't JSON counts
    // as refused; a JSON answer with status 200 that can't be turned into a stored session counts
    // as broken.
    void failuresShowTheirMessageAndStoreNothing_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("unwritable");
        QTest::addColumn<QString>("message");
        const QString refused = QStringLiteral("Ошибка авторизации");
        const QString broken = QStringLiteral("Ошибка сети при авторизации");
        QTest::newRow("refused") << TlsTestServer::json(401, R"({"message":"no"})") << false << refused;
        // The body would sign in with status 200, so the status alone causes the refusal: 201 is
        // not taken as success.
        QTest::newRow("status 201") << TlsTestServer::json(201, kAnswer) << false << refused;
        QTest::newRow("not JSON") << TlsTestServer::json(200, "<html>") << false << refused;
        // The number is not converted to text; a token of the wrong type fails the attempt just as
        // a missing field does.
        QTest::newRow("token is a number")
            << TlsTestServer::json(200, R"({"token":123,"username":"u","expires":"2031-01-01T00:00:00Z"})")
            << false << broken;
        QTest::newRow("no username") << TlsTestServer::json(
                                            200, R"({"token":"t","expires":"2031-01-01T00:00:00Z"})")
                                     << false << broken;
        QTest::newRow("expires is no date")
            << TlsTestServer::json(200, R"({"token":"t","username":"u","expires":"soon"})") << false
            << broken;
        // The answer itself is good and saving it fails. The user then gets the network message,
        // not the refusal.
        QTest::newRow("session file cannot be written")
            << TlsTestServer::json(200, kAnswer) << true << broken;
    }
    void failuresShowTheirMessageAndStoreNothing() {
        QFETCH(Reply, reply);
        QFETCH(bool, unwritable);
        QFETCH(QString, message);
        if (unwritable)
            QVERIFY(QDir().mkpath(m_env.sessionFile())); // a folder where the file would go
        m_env.api().setHandler([reply](const Request &) { return reply; });
        PageWindow frame(QStringLiteral("/login"));
        frame.type(QStringLiteral("emailField"), QStringLiteral("a@b.c"));
        frame.type(QStringLiteral("passwordField"), QStringLiteral("secret"));
        frame.click(QStringLiteral("loginButton"));

        auto *state = frame.state<LoginScreenState>();
        QTRY_COMPARE(state->errorText(), message);
        QVERIFY(frame.item(QStringLiteral("errorText"))->isVisible());
        QCOMPARE(frame.item(QStringLiteral("errorText"))->property("text").toString(), message);
        QVERIFY(!state->isLoading());
        // After a failure the form can be used again at once, and the typed e-mail is still there
        // for another try.
        QVERIFY(frame.item(QStringLiteral("loginButton"))->isEnabled());
        QCOMPARE(frame.item(QStringLiteral("emailField"))->property("text").toString(),
                 QStringLiteral("a@b.c"));
        QCOMPARE(frame.screens(), QStringList({"loginScreen"}));
        // isFile() instead of a check for existence, because in the unwritable row a folder stands
        // at this path from the start.
        QVERIFY(!QFileInfo(m_env.sessionFile()).isFile());
    }

    // While an attempt is under way the form is disabled and shows the spinner, a second press and the
    // link do nothing, and the previous message is gone. Enter in a field starts nothing.
    void oneAttemptAtATime() {
        // The delay keeps each attempt open long enough to look at the busy form and to press
        // things in it.
        Reply slow = TlsTestServer::json(401, "{}");
        slow.delay = 300ms;
        m_env.api().setHandler([slow](const Request &) { return slow; });
        const int before = loginRequests(m_env.api());
        PageWindow frame(QStringLiteral("/login"));
        auto *state = frame.state<LoginScreenState>();

        frame.type(QStringLiteral("passwordField"), QStringLiteral("pw"));
        QTest::keyClick(frame.window(), Qt::Key_Return);
        QTest::keyClick(frame.window(), Qt::Key_Enter);
        // A started attempt sets the loading flag right at the press, as the click further down
        // shows, so no wait is needed to see that Enter did nothing.
        QVERIFY(!state->isLoading());

        // The e-mail field is still empty here, and yet the request goes out: the form leaves it
        // to the server to refuse.
        frame.click(QStringLiteral("loginButton"));
        QTRY_COMPARE(state->errorText(), QStringLiteral("Ошибка авторизации"));
        QCOMPARE(loginRequests(m_env.api()), before + 1);

        frame.click(QStringLiteral("loginButton"));
        QVERIFY(state->isLoading());
        QCOMPARE(state->errorText(), QString());
        QVERIFY(!frame.item(QStringLiteral("errorText"))->isVisible());
        for (const char *name : {"emailField", "passwordField", "loginButton", "registerLink"})
            QVERIFY2(!frame.item(QString::fromLatin1(name))->isEnabled(), name);
        QCOMPARE(frame.item(QStringLiteral("loginButton"))->property("busy").toBool(), true);

        // The button and the link are disabled, so clicks alone would test just the controls.
        // login() and goToRegister() are also called directly to show that the state refuses them
        // itself.
        frame.click(QStringLiteral("loginButton"));
        state->login();
        frame.click(QStringLiteral("registerLink"));
        state->goToRegister();
        QCOMPARE(frame.screens(), QStringList({"loginScreen"}));

        QTRY_VERIFY(!state->isLoading());
        // Two accepted attempts make two requests. Counting after the second has ended means that
        // a request from the extra press would be included.
        QCOMPARE(loginRequests(m_env.api()), before + 2);
        QCOMPARE(state->errorText(), QStringLiteral("Ошибка авторизации"));
    }

    // A screen closed while its request is under way stores nothing, even when the answer is a success.
    void closedDuringTheRequestStoresNothing() {
        // Sign-in is answered at once and the other requests 300 ms later. The token check at the
        // end relies on this to finish after the sign-in.
        m_env.api().setHandler([](const Request &request) {
            if (request.target == "/api/auth/login")
                return TlsTestServer::json(200, kAnswer);
            Reply later = TlsTestServer::json(200, R"({"valid":false})");
            later.delay = 300ms;
            return later;
        });
        const int before = loginRequests(m_env.api());
        PageWindow frame(QStringLiteral("/login"));
        // Becomes null when the screen's state is destroyed, so the test can wait for that without
        // touching a dead object.
        QPointer<LoginScreenState> state = frame.state<LoginScreenState>();
        frame.type(QStringLiteral("emailField"), QStringLiteral("a@b.c"));
        frame.click(QStringLiteral("loginButton"));
        frame.navigator()->replaceAll(QStringLiteral("/register"));
        QTRY_VERIFY(state.isNull());
        // The request reaches the server although its screen is gone. A session is therefore
        // missing because the answer is ignored, not because nothing was sent.
        QTRY_COMPARE(loginRequests(m_env.api()), before + 1);

        // An exchange answered later than the sign-in: by its end the sign-in's answer has arrived.
        QVERIFY(!QCoro::waitFor(AuthService::validateToken(QStringLiteral("x"))));
        QVERIFY(!m_env.hasSessionFile());
        QCOMPARE(frame.screens(), QStringList({"registerScreen"}));
    }

    // Every control in visual order with Tab, named for screen readers, and Space presses a button.
    void keyboardAndScreenReaders() {
        PageWindow frame(QStringLiteral("/register"));
        frame.navigator()->push(QStringLiteral("/login"));
        QCOMPARE(frame.screens(), QStringList({"registerScreen", "loginScreen"}));
        // The two lists run in parallel: the control at a position in the first must have the
        // accessible name at that position in the second.
        const QStringList order{"backButton", "emailField", "passwordField", "loginButton", "registerLink"};
        const QStringList names{"Назад", "Email", "Пароль", "Войти", "Нет аккаунта? Зарегистрироваться"};
        frame.item(order.first())->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < order.size(); ++i) {
            QQuickItem *focused = frame.focusedItem();
            QVERIFY(focused);
            QCOMPARE(focused->objectName(), order[i]);
            QCOMPARE(accessibleName(frame.item(order[i])), names[i]);
            // No Tab after the last control, so the focus stays on the registration link and the
            // Space below presses it.
            if (i + 1 < order.size())
                QTest::keyClick(frame.window(), Qt::Key_Tab);
        }
        QCOMPARE(frame.item(QStringLiteral("passwordField"))->property("echoMode").toInt(), 2); // Password
        QCOMPARE(frame.item(QStringLiteral("passwordField"))->property("passwordCharacter").toString(),
                 QStringLiteral("•"));
        // The hints are a set of flags, so this tests one bit and leaves others free.
        QVERIFY(frame.item(QStringLiteral("emailField"))->property("inputMethodHints").toInt() &
                Qt::ImhEmailCharactersOnly);
        QTest::keyClick(frame.window(), Qt::Key_Space);
        // The link pushes a second registration screen on top; it doesn't go back to the one at
        // the bottom.
        QCOMPARE(frame.screens(), QStringList({"registerScreen", "loginScreen", "registerScreen"}));
    }
};

QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
