// The registration screen through its real page: what each press sends, the message that stays, the
// session stored even after the screen closed, and the way back and forth to sign-in.
#include "account/auth_service.h"
#include "account/register_screen.h"
#include "account/session_manager.h"
#include "page_harness.h"
#include "ui/navigator.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace veltrana::test;
using Reply = TlsTestServer::Reply;
using Request = TlsTestServer::Request;
using namespace std::chrono_literals;

namespace {
// The user name differs from the "Nika" typed into the form, so finding it in the session proves
// that it was taken from the answer.
const QByteArray kAnswer = R"({"token":"new-token","username":"Ника","expires":"2031-05-06T07:08:09.000Z"})";

// A body that is not a JSON object gives an empty one but still counts, so the size equals the
// number of requests received.
QList<QJsonObject> registrations(const TlsTestServer &api) {
    QList<QJsonObject> bodies;
    for (const auto &request : api.requestsTo("/api/auth/register"))
        bodies.append(QJsonDocument::fromJson(request.body).object());
    return bodies;
}

// The two passwords differ only in their outer spaces. Trimming either field, as is done for name
// and e-mail, would be noticed by the checks on the request.
void fillForm(const PageWindow &frame) {
    frame.type(QStringLiteral("nameField"), QStringLiteral("  Nika "));
    frame.type(QStringLiteral("emailField"), QStringLiteral(" nika@example.org  "));
    frame.type(QStringLiteral("passwordField"), QStringLiteral(" one two "));
    frame.type(QStringLiteral("confirmPasswordField"), QStringLiteral("one two"));
}
} // namespace

class TestRegisterScreen : public QObject {
    Q_OBJECT

    PageEnvironment m_env;

private slots:
    void init() {
        m_env.reset();
        // The setting is static and outlives a test, so each one starts again from the default.
        AuthService::settings().timeout = AuthService::kTimeout;
    }

    // Two quick presses: two requests, each with its own new identifier; name and e-mail trimmed, the
    // passwords as typed even when they differ. The refusal's message stays through typing and a new
    // attempt, and a later success still replaces the screen.
    void everyPressSendsItsOwnAttempt() {
        Reply refused = TlsTestServer::json(422, R"({"message":"taken"})");
        // Keeps the first attempt running while the second press arrives.
        refused.delay = 200ms;
        m_env.api().setHandler([refused](const Request &) { return refused; });
        // Registration is pushed on top of sign-in, so the test can later tell a replaced top
        // screen from a rebuilt stack.
        PageWindow frame(QStringLiteral("/login"));
        frame.navigator()->push(QStringLiteral("/register"));
        auto *state = frame.state<RegisterScreenState>();
        fillForm(frame);
        // A request sent by this key would also show in the total at the end of the test.
        QTest::keyClick(frame.window(), Qt::Key_Return); // submits nothing

        frame.click(QStringLiteral("registerButton"));
        frame.click(QStringLiteral("registerButton"));
        QTRY_COMPARE(registrations(m_env.api()).size(), 2);
        const auto sent = registrations(m_env.api());
        // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8,
        // 9, a or b. Lower case and without braces.
        const QRegularExpression uuid4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        for (const QJsonObject &body : sent) {
            // The four form values and the identifier; a further key would fail here.
            QCOMPARE(body.keys().size(), 5);
            QCOMPARE(body.value("name").toString(), QStringLiteral("Nika"));
            QCOMPARE(body.value("email").toString(), QStringLiteral("nika@example.org"));
            QCOMPARE(body.value("password").toString(), QStringLiteral(" one two "));
            QCOMPARE(body.value("password_confirmation").toString(), QStringLiteral("one two"));
            QVERIFY2(uuid4.match(body.value("veltrana_id").toString()).hasMatch(),
                     qPrintable(body.value("veltrana_id").toString()));
        }
        QVERIFY(sent[0].value("veltrana_id") != sent[1].value("veltrana_id"));

        // The text is the screen's own; the "taken" in the API's answer does not appear.
        QTRY_COMPARE(state->errorText(), QStringLiteral("Ошибка регистрации"));
        QVERIFY(frame.item(QStringLiteral("errorText"))->isVisible());
        frame.type(QStringLiteral("nameField"), QStringLiteral("x"));
        QCOMPARE(state->errorText(), QStringLiteral("Ошибка регистрации"));

        Reply accepted = TlsTestServer::json(201, kAnswer);
        accepted.delay = 200ms;
        m_env.api().setHandler([accepted](const Request &) { return accepted; });
        frame.click(QStringLiteral("registerButton"));
        // Read without waiting: the answer is held back for 200 ms, so the new attempt is still
        // under way and has not cleared the old message.
        QCOMPARE(state->errorText(), QStringLiteral("Ошибка регистрации")); // also while the attempt runs
        // A button that stays enabled during an attempt is what lets the second quick press above
        // send its own request.
        QVERIFY(frame.item(QStringLiteral("registerButton"))->isEnabled());
        // Only the registration screen is replaced; sign-in stays beneath it.
        QTRY_COMPARE(frame.screens(), QStringList({"loginScreen", "installFolderScreen"}));
        QCOMPARE(m_env.storedToken(), std::optional<QString>(QStringLiteral("new-token")));
        QCOMPARE(SessionManager::getUsername(),
                 std::optional<QString>(QStringLiteral("Ника")));
        // Two refused presses and the accepted one.
        QCOMPARE(registrations(m_env.api()).size(), 3);
    }

    // The account exists once the API says so: its session is stored even though the screen was
    // closed meanwhile, and nothing navigates.
    void closedDuringASuccessStillStoresTheSession() {
        Reply accepted = TlsTestServer::json(200, kAnswer);
        // Leaves time to close the screen before the answer comes.
        accepted.delay = 200ms;
        m_env.api().setHandler([accepted](const Request &) { return accepted; });
        PageWindow frame(QStringLiteral("/login"));
        frame.navigator()->push(QStringLiteral("/register"));
        // Becomes null when the state is destroyed, where a plain pointer would dangle and tell
        // nothing.
        QPointer<RegisterScreenState> state = frame.state<RegisterScreenState>();
        fillForm(frame);
        frame.click(QStringLiteral("registerButton"));
        frame.navigator()->pop();
        QTRY_VERIFY(state.isNull());

        QTRY_COMPARE(m_env.storedToken(), std::optional<QString>(QStringLiteral("new-token")));
        // No install folder screen was added, although the registration succeeded.
        QCOMPARE(frame.screens(), QStringList({"loginScreen"}));
    }

    // A success whose answer cannot become a session is a failed registration.
    void unusableSuccessIsAFailure_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("unwritable");
        QTest::newRow("no token") << QByteArray(R"({"username":"u","expires":"2031-01-01T00:00:00Z"})")
                                  << false;
        // A number is not converted to text; the answer counts as unusable.
        QTest::newRow("username is a number")
            << QByteArray(R"({"token":"t","username":7,"expires":"2031-01-01"})") << false;
        QTest::newRow("expires is no date")
            << QByteArray(R"({"token":"t","username":"u","expires":"31.12.2031"})") << false;
        // The answer itself is good here, so only storing it can fail.
        QTest::newRow("session file cannot be written") << kAnswer << true;
    }
    void unusableSuccessIsAFailure() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, unwritable);
        // A folder at the path of the session file keeps a file from being written there.
        if (unwritable)
            QVERIFY(QDir().mkpath(m_env.sessionFile()));
        m_env.api().setHandler([answer](const Request &) { return TlsTestServer::json(201, answer); });
        PageWindow frame(QStringLiteral("/register"));
        // The form can stay empty: the handler gives its answer whatever the request holds.
        frame.click(QStringLiteral("registerButton"));
        auto *state = frame.state<RegisterScreenState>();
        QTRY_COMPARE(state->errorText(), QStringLiteral("Ошибка регистрации"));
        QCOMPARE(frame.screens(), QStringList({"registerScreen"}));
        // Asks for a file rather than for existence, because in the unwritable case the folder
        // made above is still at that path.
        QVERIFY(!QFileInfo(m_env.sessionFile()).isFile());
    }

    // Sign-in and registration push each other; the back control closes only the topmost screen.
    // Every control is reachable with Tab in visual order and named for screen readers.
    void towardsSignInAndBack() {
        PageWindow frame(QStringLiteral("/login"));
        // Nothing lies beneath the first screen, so there is nowhere to go back to.
        QVERIFY(!frame.item(QStringLiteral("backButton"))->isVisible());
        frame.click(QStringLiteral("registerLink"));
        QVERIFY(frame.item(QStringLiteral("backButton"))->isVisible());
        frame.click(QStringLiteral("loginLink"));
        // The link to sign-in pushes a second sign-in screen instead of returning to the first.
        QCOMPARE(frame.screens(), QStringList({"loginScreen", "registerScreen", "loginScreen"}));
        frame.click(QStringLiteral("backButton"));
        QCOMPARE(frame.screens(), QStringList({"loginScreen", "registerScreen"}));

        // The order Tab has to follow. `names` runs parallel to it by index, so a new control
        // needs an entry in both.
        const QStringList order{"backButton",           "nameField",      "emailField", "passwordField",
                                "confirmPasswordField", "registerButton", "loginLink"};
        const QStringList names{"Назад",
                                "Имя",
                                "Email",
                                "Пароль",
                                "Повторите пароль",
                                "Создать аккаунт",
                                "Уже есть аккаунт? Войти"};
        // Only the starting point is set by hand; every later control has to be reached by a real
        // key press.
        frame.item(order.first())->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < order.size(); ++i) {
            QVERIFY(frame.focusedItem());
            QCOMPARE(frame.focusedItem()->objectName(), order[i]);
            QCOMPARE(accessibleName(frame.item(order[i])), names[i]);
            // No Tab after the last control: focus has to remain on the link for the Space press
            // below.
            if (i + 1 < order.size())
                QTest::keyClick(frame.window(), Qt::Key_Tab);
        }
        for (const char *field : {"passwordField", "confirmPasswordField"})
            QCOMPARE(frame.item(QString::fromLatin1(field))->property("passwordCharacter").toString(),
                     QStringLiteral("•"));
        // The link still has focus, so this shows that it works from the keyboard and pushes
        // sign-in just as the click did.
        QTest::keyClick(frame.window(), Qt::Key_Space);
        QCOMPARE(frame.screens(), QStringList({"loginScreen", "registerScreen", "loginScreen"}));
    }
};

QTEST_MAIN(TestRegisterScreen)
#include "tst_register_screen.moc"
