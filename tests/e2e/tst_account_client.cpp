// The launcher's own account client against the real development backend.
#include "account/auth_service.h"
#include "devserver_process.h"
#include "net/https_client.h"

#include <QCoroTask>
#include <QUuid>
#include <QtTest>

using veltrana::test::DevServerProcess;

class TestAccountClient : public QObject {
    Q_OBJECT

    DevServerProcess m_server;

private slots:
    // The server's origin is known only once start() has succeeded. The account client and the
    // HTTPS client read their settings from process-wide objects, so these are filled before the
    // first request.
    void initTestCase() {
        QVERIFY2(m_server.start({QStringLiteral("--session-seconds"), QStringLiteral("3")}),
                 qPrintable(m_server.errorString()));
        AuthService::settings().origin = m_server.origin();
        https::trust().certificates = {DevServerProcess::caCertificate()};
        https::trust().origins = {m_server.origin()};
    }

    void registerSignInCheckAndExpire() {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // waitFor() runs the event loop until the coroutine is done, which lets this plain slot
        // use the asynchronous client step by step.
        const auto registered = QCoro::waitFor(AuthService::registerAccount(
            QStringLiteral("Игрок"), QStringLiteral("player@example.org"), QStringLiteral("пароль-123"),
            QStringLiteral("пароль-123"), id));
        // QVERIFY leaves the slot on failure, so the result is dereferenced below only when there
        // is one.
        QVERIFY(registered);
        QCOMPARE(registered->value(QLatin1String("username")).toString(), QStringLiteral("Игрок"));

        const auto signedIn =
            QCoro::waitFor(AuthService::login(QStringLiteral("player@example.org"), QStringLiteral("пароль-123")));
        QVERIFY(signedIn);
        const QString token = signedIn->value(QLatin1String("token")).toString();
        QVERIFY(!token.isEmpty());
        QVERIFY(!signedIn->value(QLatin1String("expires")).toString().isEmpty());
        // Checked soon after signing in, while the short session is still live; the same token has
        // to fail at the end.
        QVERIFY(QCoro::waitFor(AuthService::validateToken(token)));

        // Three refusals that must come back as empty results: a wrong password, a second account
        // with the same e-mail and id, and an unknown token.
        QVERIFY(!QCoro::waitFor(AuthService::login(QStringLiteral("player@example.org"), QStringLiteral("wrong"))));
        QVERIFY(!QCoro::waitFor(AuthService::registerAccount(QStringLiteral("Другой"),
                                                             QStringLiteral("player@example.org"),
                                                             QStringLiteral("x1"), QStringLiteral("x1"), id)));
        QVERIFY(!QCoro::waitFor(AuthService::validateToken(QStringLiteral("not-a-token"))));

        // The session lasts three seconds on this server.
        QTRY_VERIFY_WITH_TIMEOUT(!QCoro::waitFor(AuthService::validateToken(token)), 10000);
        // The requests above carried both secrets, so the request log is searched for the token
        // and for the word the password starts with.
        QVERIFY(!m_server.log().contains(token));
        QVERIFY(!m_server.log().contains(QStringLiteral("пароль")));
    }
};

QTEST_GUILESS_MAIN(TestAccountClient)
#include "tst_account_client.moc"
