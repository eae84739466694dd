/*
 * Drives sign-in, registration and the token check against a TLS server inside the test process,
 * and checks both the bytes sent and the verdict on each kind of answer. A test installs a handler
 * on the shared server, blocks on a client call through QCoro::waitFor, then looks at the result
 * and often at the requests the server recorded. The API origin, time limit and trust list are
 * process-wide settings, so a test that changes them affects those after it unless they are put
 * back. The server must be listening before its origin is handed to the client.
 */
#include "account/auth_service.h"
#include "net/https_client.h"
#include "tls_test_server.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

using veltrana::test::TlsTestServer;
using Reply = TlsTestServer::Reply;
using namespace std::chrono_literals;

// Lets a Reply travel in a QVariant, which the data table columns and QFETCH need. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(TlsTestServer::Reply)

namespace {
// The "extra" member is one the client has no use for; it shows that an accepted answer is handed
// over whole.
const QByteArray kAnswer = R"({"token":"t-1","username":"player","expires":"2030-01-01T00:00:00.000Z","extra":5})";

// The target is percent-encoded as a header requires, and the reply carries no body.
Reply redirectTo(const QUrl &url, int status = 302) {
    Reply reply;
    reply.status = status;
    reply.headers.append({"Location", url.toEncoded()});
    return reply;
}
} // namespace

// Qt Test runs the slots in the order they are declared, all on one object, so the server and its
// request log outlive each test.
class TestAuthService : public QObject {
    Q_OBJECT

    TlsTestServer m_server;

    // The account API of this test is m_server, trusted through the test CA like the build's own.
    void pointAt(const QUrl &origin) {
        // Both settings move together, because a server whose origin is not on the trust list is
        // refused even when its certificate comes from the test CA.
        AuthService::settings().origin = origin;
        TlsTestServer::trustOnly({origin});
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        pointAt(m_server.origin());
    }
    // Runs before each test function and each data row, so the short limit set by
    // timeLimitCoversTheWholeExchange ends with that test.
    void init() { AuthService::settings().timeout = AuthService::kTimeout; }

    // Answering 401 makes all three calls fail while their requests are still recorded. The
    // arguments are awkward on purpose: empty strings, outer spaces, a quote and a backslash, a
    // confirmation that differs and a token with a space must all go out unaltered.
    void requestsAreExactlyWhatTheApiExpects() {
        m_server.setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(401, "{}"); });
        const int before = int(m_server.requests().size());
        QVERIFY(!QCoro::waitFor(AuthService::login(QString(), QString())));
        QVERIFY(!QCoro::waitFor(AuthService::registerAccount(QStringLiteral(" Ника "), QStringLiteral("a@b.c"),
                                                             QStringLiteral("p\"w\\"), QStringLiteral("x"),
                                                             QStringLiteral("id-1"))));
        QVERIFY(!QCoro::waitFor(AuthService::validateToken(QStringLiteral("tok en"))));
        const auto &seen = m_server.requests();
        // The count is taken relative to the log's earlier size, and exactly three more means that
        // no call was dropped locally or repeated.
        QCOMPARE(seen.size(), before + 3);

        const auto &login = seen[before];
        QCOMPARE(login.method, QByteArray("POST"));
        QCOMPARE(login.target, QByteArray("/api/auth/login"));
        // Bytes are compared, so member order and the lack of spaces count too.
        QCOMPARE(login.body, QByteArray(R"({"email":"","password":""})"));
        QCOMPARE(login.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(login.header("Accept"), QByteArray("application/json"));

        const auto &registration = seen[before + 1];
        QCOMPARE(registration.target, QByteArray("/api/auth/register"));
        // Here "name" precedes "email", an order that a QJsonObject would not keep, since it sorts
        // its keys.
        QCOMPARE(QString::fromUtf8(registration.body),
                 QStringLiteral("{\"name\":\" Ника \",\"email\":\"a@b.c\",\"password\":\"p\\\"w\\\\\","
                                "\"password_confirmation\":\"x\",\"veltrana_id\":\"id-1\"}"));

        const auto &check = seen[before + 2];
        QCOMPARE(check.method, QByteArray("GET"));
        QCOMPARE(check.target, QByteArray("/api/auth/validate-token"));
        QCOMPARE(check.header("Authorization"), QByteArray("Bearer tok en"));
        QCOMPARE(check.header("Accept"), QByteArray("application/json"));
        QVERIFY(check.body.isEmpty());

        // Nothing of the program's own beyond the listed headers; the network stack itself adds Host,
        // Content-Length, Connection, Accept-Encoding, Accept-Language and its fixed User-Agent.
        const QList<QByteArray> transport{"host", "content-length", "connection", "accept-encoding", "accept-language",
                                          "user-agent"};
        for (const auto &request : {login, registration, check}) {
            for (const auto &[name, value] : request.headers) {
                // Header names are case-insensitive, so they are lowered before the comparison.
                const QByteArray lower = name.toLower();
                // Content-Type is allowed only with the POST bodies and Authorization only on the
                // GET check, so a token sent along with a login would fail here.
                const bool listed = lower == "accept" || (lower == "content-type" && request.method == "POST") ||
                                    (lower == "authorization" && request.method == "GET");
                QVERIFY2(listed || transport.contains(lower), name + ": " + value);
            }
            QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/5.0"));
        }
        QVERIFY(!login.hasHeader("Authorization"));
    }

    // Sign-in takes 200 alone, while registration takes 200 or 201. The token check needs status
    // 200 and a top-level object whose "valid" is the JSON boolean true; the string "true" and the
    // number 1 do not count.
    void answers_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("accepted");
        const auto ok = [](int status, QByteArray body) { return TlsTestServer::json(status, body); };
        QTest::newRow("login 200") << "login" << ok(200, kAnswer) << true;
        QTest::newRow("login 201") << "login" << ok(201, kAnswer) << false;
        QTest::newRow("register 201") << "register" << ok(201, kAnswer) << true;
        QTest::newRow("register 200") << "register" << ok(200, kAnswer) << true;
        QTest::newRow("register 204") << "register" << ok(204, "") << false;
        QTest::newRow("register 422") << "register" << ok(422, R"({"message":"taken"})") << false;
        QTest::newRow("login array") << "login" << ok(200, "[1,2]") << false;
        QTest::newRow("login not JSON") << "login" << ok(200, "<html>") << false;
        QTest::newRow("login string") << "login" << ok(200, R"("token")") << false;
        QTest::newRow("login null") << "login" << ok(200, "null") << false;
        QTest::newRow("valid true") << "validate" << ok(200, R"({"valid":true,"user":1})") << true;
        QTest::newRow("valid \"true\"") << "validate" << ok(200, R"({"valid":"true"})") << false;
        QTest::newRow("valid 1") << "validate" << ok(200, R"({"valid":1})") << false;
        QTest::newRow("valid missing") << "validate" << ok(200, R"({})") << false;
        QTest::newRow("valid false") << "validate" << ok(200, R"({"valid":false})") << false;
        QTest::newRow("valid true, status 204") << "validate" << ok(204, R"({"valid":true})") << false;
        QTest::newRow("valid true, status 401") << "validate" << ok(401, R"({"valid":true})") << false;
        QTest::newRow("valid in array") << "validate" << ok(200, R"([{"valid":true}])") << false;
    }
    void answers() {
        QFETCH(QString, operation);
        QFETCH(Reply, reply);
        QFETCH(bool, accepted);
        m_server.setHandler([reply](const TlsTestServer::Request &) { return reply; });
        // The token check yields a plain bool, whereas the other two yield an object or a failure,
        // so it is compared on its own.
        if (operation == QLatin1String("validate")) {
            QCOMPARE(QCoro::waitFor(AuthService::validateToken(QStringLiteral("t"))), accepted);
            return;
        }
        const auto answer = operation == QLatin1String("login")
                                ? QCoro::waitFor(AuthService::login(QStringLiteral("e"), QStringLiteral("p")))
                                : QCoro::waitFor(AuthService::registerAccount({}, {}, {}, {}, {}));
        QCOMPARE(answer.has_value(), accepted);
        // Accepted rows must use kAnswer as their body, since that is what the result is compared
        // with. Both sides are written out by QJsonDocument, which evens out spacing and member
        // order.
        if (accepted) // the whole object, unknown members included
            QCOMPARE(QJsonDocument(*answer).toJson(QJsonDocument::Compact),
                     QJsonDocument::fromJson(kAnswer).toJson(QJsonDocument::Compact));
    }

    void textEncodings_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("username"); // null: the answer is refused
        const QByteArray cyrillic = QStringLiteral(R"({"username":"Игрок"})").toUtf8();
        QTest::newRow("json without charset is UTF-8") << QByteArray("application/json") << cyrillic
                                                       << QStringLiteral("Игрок");
        QTest::newRow("charset utf-8, quoted, any case") << QByteArray("application/json; Charset=\"UTF-8\"")
                                                         << cyrillic << QStringLiteral("Игрок");
        // The byte E9 is é in ISO-8859-1 but is not valid UTF-8 on its own, so this row passes
        // only if the charset is honoured.
        QTest::newRow("charset latin1") << QByteArray("application/json; charset=latin1")
                                        << QByteArray("{\"username\":\"Jos\xe9\"}") << QStringLiteral("José");
        // In real KOI8-R this byte would be a Cyrillic letter; getting é proves the fallback.
        QTest::newRow("unknown charset reads as ISO-8859-1") << QByteArray("application/json; charset=koi8-r")
                                                             << QByteArray("{\"username\":\"\xe9\"}")
                                                             << QStringLiteral("é");
        // Each UTF-8 byte becomes a character of its own, so the five Cyrillic letters arrive as
        // ten characters.
        QTest::newRow("text/plain without charset is ISO-8859-1") << QByteArray("text/plain") << cyrillic
                                                                  << QString::fromLatin1(QStringLiteral("Игрок").toUtf8());
        QTest::newRow("no Content-Type is ISO-8859-1") << QByteArray() << QByteArray(R"({"username":"a"})")
                                                       << QStringLiteral("a");
        // FF never occurs in UTF-8, and the answer is refused rather than read with a replacement
        // character.
        QTest::newRow("invalid UTF-8") << QByteArray("application/json") << QByteArray("{\"username\":\"\xff\"}")
                                       << QString();
        QTest::newRow("us-ascii with a high byte") << QByteArray("application/json; charset=us-ascii")
                                                   << QByteArray("{\"username\":\"\xe9\"}") << QString();
    }
    void textEncodings() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, username);
        m_server.setHandler([=](const TlsTestServer::Request &) { return TlsTestServer::json(200, body, contentType); });
        const auto answer = QCoro::waitFor(AuthService::login(QStringLiteral("e"), QStringLiteral("p")));
        // The test is isNull(), not isEmpty(): a row expecting an accepted but empty name would
        // have to give a non-null empty string.
        QCOMPARE(answer.has_value(), !username.isNull());
        if (answer)
            QCOMPARE(answer->value(QLatin1String("username")).toString(), username);
    }

    void timeLimitCoversTheWholeExchange() {
        AuthService::settings().timeout = 400ms;
        Reply silent;
        silent.silent = true;
        m_server.setHandler([=](const TlsTestServer::Request &) { return silent; });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!QCoro::waitFor(AuthService::validateToken(QStringLiteral("t"))));
        // 380 is the 400 ms limit less 5%. The lower bound shows that the call failed by running
        // out of time and not at once for another reason.
        QVERIFY2(clock.elapsed() >= 380, QByteArray::number(clock.elapsed())); // coarse timers may fire 5% early

        // A slow answer, arriving after the limit, reaches nobody.
        Reply late = TlsTestServer::json(200, kAnswer);
        // Twice the limit still in force, so the call has given up before this otherwise
        // acceptable answer is sent.
        late.delay = 800ms;
        m_server.setHandler([=](const TlsTestServer::Request &) { return late; });
        QVERIFY(!QCoro::waitFor(AuthService::login(QStringLiteral("e"), QStringLiteral("p"))));
    }

    // The hops count every redirect, including the first one away from the API address.
    void redirects_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("reached");
        QTest::newRow("five in a row are followed") << 5 << true;
        QTest::newRow("six are too many") << 6 << false;
    }
    void redirects() {
        QFETCH(int, hops);
        QFETCH(bool, reached);
        m_server.setHandler([this, hops](const TlsTestServer::Request &request) {
            // "/hop/3" gives 3. The API path itself ends in no number and gives 0, which goes
            // unused because both branches below ask for the "/hop/" prefix.
            const int hop = request.target.mid(request.target.lastIndexOf('/') + 1).toInt();
            // With hops = 5 the API path redirects to /hop/1, hops 1 to 4 each point to the next,
            // and /hop/5 answers: 1 + 4 = 5 redirects. Odd hops send 307 and even ones 302, so
            // several redirect statuses are followed within one chain.
            if (request.target.startsWith("/hop/") && hop < hops)
                return redirectTo(m_server.url(QStringLiteral("/hop/%1").arg(hop + 1)), hop % 2 ? 307 : 302);
            if (request.target.startsWith("/hop/"))
                return TlsTestServer::json(200, R"({"valid":true})");
            return redirectTo(m_server.url(QStringLiteral("/hop/1")), 301);
        });
        QCOMPARE(QCoro::waitFor(AuthService::validateToken(QStringLiteral("t"))), reached);
    }

    void redirectsNeverLeaveHttpsNorCarryTheTokenAway() {
        // Plain HTTP: refused before anything is sent there.
        m_server.setHandler([](const TlsTestServer::Request &) {
            return redirectTo(QUrl(QStringLiteral("http://127.0.0.1:9/api/auth/validate-token")));
        });
        QVERIFY(!QCoro::waitFor(AuthService::validateToken(QStringLiteral("secret"))));

        // Another origin gets no Authorization header.
        TlsTestServer other;
        QVERIFY(other.listen());
        // The second server has to be trusted, or the redirect would fail at the connection and
        // say nothing about the header.
        https::trust().origins.append(other.origin());
        other.setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(200, R"({"valid":true})"); });
        m_server.setHandler([&](const TlsTestServer::Request &) {
            return redirectTo(other.url(QStringLiteral("/elsewhere")), 307);
        });
        // The redirect is followed and its answer accepted; only the token stays behind.
        QVERIFY(QCoro::waitFor(AuthService::validateToken(QStringLiteral("secret"))));
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
        // init() does not reset the trust list, so the added origin is taken out here.
        https::trust().origins.removeAll(other.origin());
    }

    void untrustedCertificateIsRefused() {
        TlsTestServer impostor(TlsTestServer::tlsDataDir(QStringLiteral("tls-untrusted")));
        QVERIFY(impostor.listen());
        impostor.setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(200, kAnswer); });
        // This puts the impostor's origin on the trust list, which leaves its certificate as the
        // only ground for refusal.
        pointAt(impostor.origin());
        QVERIFY(!QCoro::waitFor(AuthService::login(QStringLiteral("e"), QStringLiteral("p"))));
        // The connection ends during the handshake, so the e-mail and password never reach the
        // impostor.
        QVERIFY(impostor.requests().isEmpty());

        // The build's extra CA counts only for its own origins: the real server, named under another
        // origin than the trusted one, is refused too.
        pointAt(m_server.origin());
        // Has to follow pointAt(), which would otherwise put the server's own origin back on the
        // list.
        https::trust().origins = {impostor.origin()};
        m_server.setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(200, kAnswer); });
        QVERIFY(!QCoro::waitFor(AuthService::login(QStringLiteral("e"), QStringLiteral("p"))));
        pointAt(m_server.origin());
        // The same server and handler succeed once the origin is trusted again, so the refusal
        // above came from the trust list alone.
        QVERIFY(QCoro::waitFor(AuthService::login(QStringLiteral("e"), QStringLiteral("p"))));
    }
};

// Creates a QCoreApplication without any GUI, enough for the event loop that the network calls and
// waitFor run on.
QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
