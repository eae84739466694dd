// The development backend end to end: the real veltrana-devserver process, over HTTPS, with a plain
// network client that trusts only the test CA.

#include "devserver_process.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <algorithm>

using veltrana::test::DevServerProcess;
using veltrana::test::HttpAnswer;

namespace {

QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A random UUID makes each address new, so tests can share m_server without meeting each other's
// accounts.
QString uniqueEmail() {
    return QStringLiteral("player-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128));
}

// A body the server accepts as it stands: the confirmation repeats the password and the client id
// is fresh. registrationRefusals() spoils one member of it at a time.
QJsonObject registration(const QString &name, const QString &email, const QString &password) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("email"), email},
            {QStringLiteral("password"), password},
            {QStringLiteral("password_confirmation"), password},
            {QStringLiteral("veltrana_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
}

HttpAnswer registerAccount(const DevServerProcess &server, const QJsonObject &body) {
    return server.send("POST", "/api/auth/register", compact(body));
}

HttpAnswer login(const DevServerProcess &server, const QString &email, const QString &password) {
    return server.send("POST", "/api/auth/login",
                       compact({{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}));
}

// An empty token still sends the header, with nothing after "Bearer ". That is another case than
// sending no header, and registerThenLoginThenValidate() tries both.
HttpAnswer validate(const DevServerProcess &server, const QString &token) {
    return server.send("GET", "/api/auth/validate-token", {},
                       {{"Authorization", "Bearer " + token.toUtf8()}});
}

// Gives an empty text when the body is not a JSON object or has no such member, so a caller can
// require that a refusal explains itself by testing for emptiness.
QString message(const HttpAnswer &answer) {
    return answer.json().object().value(QLatin1String("message")).toString();
}

// Where a client goes away from its exchange.
enum class Leave {
    InHandshake,     // amid the TLS handshake
    RequestCutShort, // half of the request head sent
    BeforeHead,      // the request sent, nothing of the answer read
    AfterHead,       // the head read, nothing of the body
    InBody,          // part of the body read
    ReadingSlowly,   // a little of the body read at a time, the connection mostly full
};

// A connection of the test's own, trusting only the test CA.
bool connectTls(QSslSocket &socket, const QUrl &origin) {
    // Replaces the default list of authorities rather than adding to it, so a certificate from a
    // system authority would not be accepted here.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({DevServerProcess::caCertificate()});
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(origin.host(), static_cast<quint16>(origin.port()));
    return socket.waitForEncrypted(10000);
}

// Reads up to `bytes` more, waiting for each piece up to 10 s; gives how many came.
qint64 readSome(QSslSocket &socket, qint64 bytes) {
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes) {
        // What is already buffered is taken first: waitForReadyRead() waits for new data and could
        // sit out its ten seconds although bytes are there.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            break;
        // Never asks for more than is still wanted, so the rest of the body stays unread in the
        // socket.
        const qint64 read = socket.read(buffer.data(), std::min<qint64>(buffer.size(), bytes - got));
        if (read < 0)
            break;
        got += read;
    }
    return got;
}

// The answer's head up to its blank line; what came of the body after it goes to `bodyStart`.
QByteArray readHead(QSslSocket &socket, QByteArray &bodyStart) {
    QByteArray data;
    // The blank line may be split between two reads, so the search covers all data gathered so far
    // and not just the newest piece.
    while (!data.contains("\r\n\r\n") && data.size() < 64 * 1024) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            return {};
        data += socket.read(4096);
    }
    // The four characters of the blank line belong to the head. For "HTTP/1.1 200 OK", a blank
    // line and "ab", the match is at 15, the head takes 19 bytes and bodyStart is "ab".
    const qsizetype end = data.indexOf("\r\n\r\n") + 4;
    bodyStart = data.mid(end);
    return data.left(end);
}

// The most a connection's sending end holds in the kernel.
qint64 kernelSendBuffer() {
    // The file holds the minimum, default and maximum size of a TCP send buffer. The last is
    // taken: "4096 16384 4194304" gives 4194304. Where the file cannot be opened the result is -1,
    // which the caller rejects.
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().simplified().split(' ').last().toLongLong() : -1;
}

} // namespace

// Makes Leave known to Qt's type system, through which the data columns of clientLeavesMidAnswer()
// carry it.
Q_DECLARE_METATYPE(Leave)

class TestDevServer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() before the other slots. A slot ending in _data fills the table
    // for the test of the same name, which then runs once for each row; rows may therefore use the
    // members that initTestCase() sets.
    void initTestCase();
    void registerThenLoginThenValidate();
    void registrationRefusals_data();
    void registrationRefusals();
    void wrongPairIsRefused();
    void sessionExpires();
    void secretsAreNeitherStoredNorLogged();
    void serverListDrifts();
    void serverListFaults_data();
    void serverListFaults();
    void updateFiles();
    void refusedUpdatePaths_data();
    void refusedUpdatePaths();
    void gameRelease();
    void gameRanges_data();
    void gameRanges();
    void refusedGamePaths_data();
    void refusedGamePaths();
    void gameReleaseMissing();
    void conditionalGameManifest_data();
    void conditionalGameManifest();
    void aChangedGameManifestHasANewTag();
    void clientLeavesMidAnswer_data();
    void clientLeavesMidAnswer();

private:
    // Holds updates/ and game/, which the servers are given, and beside them secret.txt. A path
    // that climbed out of a served folder would find a real file there.
    QTemporaryDir m_files;
    QByteArray m_manifest;
    QByteArray m_archive;
    QByteArray m_gameManifest;
    QByteArray m_gameSignature;
    QByteArray m_gameStatement;
    QByteArray m_gameFile; // stored as game/files/m_gameDigest
    // SHA-256 in lower-case hex. It is both the name of the stored file and the last part of its
    // URL.
    QByteArray m_gameDigest;
    QByteArray m_bigFile; // stored as game/files/m_bigDigest and updates/big.zip
    QByteArray m_bigDigest;
    QString m_takenEmail = uniqueEmail(); // registered by initTestCase
    DevServerProcess m_server;
    DevServerProcess m_leftServer; // the same folders, its master list 300 ms late
};

void TestDevServer::initTestCase() {
    QVERIFY(m_files.isValid());
    // mkdir() makes a single level, which is enough here; the game folders below need mkpath(),
    // which makes the missing parent as well.
    QVERIFY(QDir(m_files.path()).mkdir(QStringLiteral("updates")));
    m_manifest = R"({"version":"1.0.1","url":"https://127.0.0.1/launcher/veltrana-1.0.1.zip"})";
    // The size is no multiple of four, and the fill below works in 32-bit words: 300007 / 4 gives
    // 75001 words, or 300004 bytes. The last three bytes keep what they held, which does not
    // matter since answers are compared with this same array.
    m_archive.resize(300 * 1000 + 7);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(m_archive.data()),
                                          m_archive.size() / 4);
    // A game release as game_release.sh lays it out; the server reads nothing in it but names.
    m_gameFile = m_archive.left(200 * 1000 + 3);
    // Reversed, so that the game file does not begin like the archive and one served in place of
    // the other would not match.
    std::reverse(m_gameFile.begin(), m_gameFile.end());
    m_gameDigest = QCryptographicHash::hash(m_gameFile, QCryptographicHash::Sha256).toHex();
    // The size written in the manifest is that of m_gameFile, 200 * 1000 + 3. The two change
    // together.
    m_gameManifest = R"({"version":"1.2.3","files":[{"path":"Kestrune.exe","size":200003,"sha256":")" +
                     m_gameDigest + R"(","executable":true}]})" + '\n';
    m_gameSignature = QByteArrayLiteral("c2lnbmF0dXJlIG9mIHRoZSBtYW5pZmVzdA==");
    m_gameStatement = R"({"serial": 7, "expires": "2030-01-01T00:00:00Z"})" + QByteArray("\n");
    // Large enough that the server is still sending when a client leaves, whatever the kernel buffers.
    m_bigFile.resize(32 * 1024 * 1024);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(m_bigFile.data()),
                                          m_bigFile.size() / 4);
    m_bigDigest = QCryptographicHash::hash(m_bigFile, QCryptographicHash::Sha256).toHex();
    QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("game/files")));
    QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("game/packs")));
    QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("game/index")));
    // Everything the servers will offer, written before they start. The texts of .hidden and
    // secret.txt are what the refusal tests later look for in answers, so they must not occur in
    // an ordinary error message.
    const std::pair<QString, QByteArray> files[] = {
        {QStringLiteral("updates/version.json"), m_manifest},
        {QStringLiteral("updates/veltrana-1.0.1.zip"), m_archive},
        {QStringLiteral("updates/.hidden"), "hidden"},
        {QStringLiteral("secret.txt"), "outside the update folder"},
        {QStringLiteral("game/manifest.json"), m_gameManifest},
        {QStringLiteral("game/manifest.json.sig"), m_gameSignature},
        {QStringLiteral("game/release.json"), m_gameStatement},
        {QStringLiteral("game/files/") + QString::fromLatin1(m_gameDigest), m_gameFile},
        {QStringLiteral("game/files/") + QString::fromLatin1(m_bigDigest), m_bigFile},
        // Packs and indexes are stored by digest as files are; the same bytes stand in for them.
        {QStringLiteral("game/packs/") + QString::fromLatin1(m_gameDigest), m_gameFile},
        {QStringLiteral("game/index/") + QString::fromLatin1(m_gameDigest), m_gameFile},
        {QStringLiteral("updates/big.zip"), m_bigFile},
    };
    // Each QFile closes at the end of its turn, which writes out its buffer before another process
    // opens the file.
    for (const auto &[name, content] : files) {
        QFile file(m_files.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    QVERIFY2(m_server.start({QStringLiteral("--updates"), m_files.filePath(QStringLiteral("updates")),
                             QStringLiteral("--game"), m_files.filePath(QStringLiteral("game"))}),
             qPrintable(m_server.errorString()));
    // Runs beside m_server for clientLeavesMidAnswer(), so that a server brought down by a leaving
    // client does not take the other tests with it.
    QVERIFY2(m_leftServer.start({QStringLiteral("--updates"), m_files.filePath(QStringLiteral("updates")),
                                 QStringLiteral("--game"), m_files.filePath(QStringLiteral("game")),
                                 QStringLiteral("--servers-delay-ms"), QStringLiteral("300")}),
             qPrintable(m_leftServer.errorString()));
    QCOMPARE(m_server.origin().scheme(), QStringLiteral("https"));
    QCOMPARE(m_server.origin().host(), QStringLiteral("127.0.0.1"));
    // This account must exist before registrationRefusals() runs, whose last row tries to register
    // its address again. If a check in this slot fails, Qt Test runs none of the tests.
    QCOMPARE(registerAccount(m_server,
                             registration(QStringLiteral("Первый"), m_takenEmail, QStringLiteral("first")))
                 .status,
             201);
}

void TestDevServer::registerThenLoginThenValidate() {
    const QString email = uniqueEmail();
    // Quotes and Cyrillic letters show that the name survives JSON escaping and UTF-8 both on the
    // way in and on the way out.
    const QString name = QStringLiteral("Сокол \"Ясный\"");
    // Taken before the request, so the lifetime measured from here includes the time the server
    // needed to answer.
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const HttpAnswer registered =
        registerAccount(m_server, registration(name, email, QStringLiteral("пароль 1")));
    QCOMPARE(registered.status, 201);
    QCOMPARE(registered.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject account = registered.json().object();
    QCOMPARE(account.value(QLatin1String("username")).toString(), name);
    const QString expires = account.value(QLatin1String("expires")).toString();
    // The format is fixed, as in 2030-01-01T00:00:00.000Z: three digits of milliseconds even when
    // they are zero, and always UTC.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                 .match(expires)
                 .hasMatch(),
             qPrintable(expires));
    const qint64 lifetime = before.secsTo(QDateTime::fromString(expires, Qt::ISODateWithMs));
    // Seven days are 604800 seconds, and 604795 to 604860 are accepted. The larger allowance above
    // covers a slow registration between the two clock readings.
    QVERIFY2(lifetime >= 7 * 24 * 3600 - 5 && lifetime <= 7 * 24 * 3600 + 60, qPrintable(expires));

    // The e-mail is matched without regard to case; the password exactly.
    const HttpAnswer signedIn = login(m_server, email.toUpper(), QStringLiteral("пароль 1"));
    QCOMPARE(signedIn.status, 200);
    const QString token = signedIn.json().object().value(QLatin1String("token")).toString();
    QVERIFY(token.size() >= 43);
    // Signing in opens a session of its own instead of handing out the one from registration. The
    // loop below shows that both stay valid side by side.
    QVERIFY(token != account.value(QLatin1String("token")).toString());
    QCOMPARE(signedIn.json().object().value(QLatin1String("username")).toString(), name);

    for (const QString &live : {token, account.value(QLatin1String("token")).toString()}) {
        const HttpAnswer checked = validate(m_server, live);
        QCOMPARE(checked.status, 200);
        QCOMPARE(checked.json().object().value(QLatin1String("valid")), QJsonValue(true));
    }
    // Four ways to present no valid session, all answered alike: a token one character short, an
    // empty one, no header at all, and the right token without the word "Bearer".
    QCOMPARE(validate(m_server, token.left(token.size() - 1)).status, 401);
    QCOMPARE(validate(m_server, QString()).status, 401);
    QCOMPARE(m_server.send("GET", "/api/auth/validate-token").status, 401);
    QCOMPARE(m_server.send("GET", "/api/auth/validate-token", {}, {{"Authorization", token.toUtf8()}}).status,
             401);
}

// Each row names one member of a valid registration and the value that replaces it, so a row fails
// for the rule it is named after.
void TestDevServer::registrationRefusals_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value"); // undefined: the member is left out

    QTest::newRow("empty name") << "name" << QJsonValue(QString());
    QTest::newRow("blank name") << "name" << QJsonValue(QStringLiteral("   "));
    QTest::newRow("name missing") << "name" << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("empty e-mail") << "email" << QJsonValue(QString());
    QTest::newRow("e-mail without @") << "email" << QJsonValue(QStringLiteral("player.example.org"));
    QTest::newRow("e-mail without domain dot") << "email" << QJsonValue(QStringLiteral("player@example"));
    QTest::newRow("e-mail with blank") << "email" << QJsonValue(QStringLiteral("pla yer@example.org"));
    QTest::newRow("e-mail with two @") << "email" << QJsonValue(QStringLiteral("a@b@example.org"));
    QTest::newRow("empty password") << "password" << QJsonValue(QString());
    QTest::newRow("empty confirmation") << "password_confirmation" << QJsonValue(QString());
    // The password of the body is "secret-1", so this confirmation is well formed and merely
    // different.
    QTest::newRow("mismatched confirmation")
        << "password_confirmation" << QJsonValue(QStringLiteral("secret-2"));
    // A number where a text is expected must lead to the same refusal as a bad text, not to an
    // internal error.
    QTest::newRow("confirmation as number") << "password_confirmation" << QJsonValue(12345);
    QTest::newRow("empty client id") << "veltrana_id" << QJsonValue(QString());
    // Depends on the account made in initTestCase(). The address is stored in lower case and sent
    // in upper case, so the row also shows that uniqueness ignores case.
    QTest::newRow("taken e-mail, other case") << "email" << QJsonValue(m_takenEmail.toUpper());
}

void TestDevServer::registrationRefusals() {
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    // A new address for each row keeps "already taken" from being the reason of a refusal, except
    // in the row that sets it on purpose.
    QJsonObject body = registration(QStringLiteral("Игрок"), uniqueEmail(), QStringLiteral("secret-1"));
    if (value.isUndefined())
        body.remove(member);
    else
        body.insert(member, value);

    const HttpAnswer refused = registerAccount(m_server, body);
    QCOMPARE(refused.status, 422);
    QVERIFY2(!message(refused).isEmpty(), refused.body.constData());
    // Nothing was created: the pair of this attempt does not sign in.
    QVERIFY(
        login(m_server, body.value(QLatin1String("email")).toString(), QStringLiteral("secret-1")).status !=
        200);
}

void TestDevServer::wrongPairIsRefused() {
    const QString email = uniqueEmail();
    QCOMPARE(registerAccount(m_server, registration(QStringLiteral("Игрок"), email, QStringLiteral("right")))
                 .status,
             201);
    // A wrong password, the right one in another letter case, and the right one with an address
    // nobody registered. The last gets the same status as the others.
    const struct {
        QString email, password;
    } pairs[] = {{email, QStringLiteral("wrong")},
                 {email, QStringLiteral("Right")},
                 {uniqueEmail(), QStringLiteral("right")}};
    for (const auto &pair : pairs) {
        const HttpAnswer refused = login(m_server, pair.email, pair.password);
        QCOMPARE(refused.status, 401);
        QVERIFY(!message(refused).isEmpty());
        QVERIFY(!refused.json().object().contains(QLatin1String("token")));
    }
}

void TestDevServer::sessionExpires() {
    // The session length is an option of the whole process, so this test starts its own server and
    // leaves the sessions on m_server long.
    DevServerProcess shortLived;
    QVERIFY2(shortLived.start({QStringLiteral("--session-seconds"), QStringLiteral("2")}),
             qPrintable(shortLived.errorString()));
    const QString email = uniqueEmail();
    const HttpAnswer registered =
        registerAccount(shortLived, registration(QStringLiteral("Игрок"), email, QStringLiteral("secret")));
    QCOMPARE(registered.status, 201);
    const QString token = registered.json().object().value(QLatin1String("token")).toString();
    const QDateTime expires = QDateTime::fromString(
        registered.json().object().value(QLatin1String("expires")).toString(), Qt::ISODateWithMs);
    // The server fixed the expiry before it answered, so two seconds from now is an upper limit
    // however long the answer took.
    QVERIFY(expires <= QDateTime::currentDateTimeUtc().addSecs(2));

    QCOMPARE(validate(shortLived, token).status, 200);
    // Each try sends a new request. The limit of ten seconds leaves room for a slow machine, while
    // the session itself ends after two.
    QTRY_COMPARE_WITH_TIMEOUT(validate(shortLived, token).status, 401, 10000);
    // The other direction: once the token is refused, the announced time must have come. Both
    // processes run on one machine and read the same clock.
    QVERIFY(QDateTime::currentDateTimeUtc() >= expires);
    // Signing in again gives a fresh, live session.
    const HttpAnswer again = login(shortLived, email, QStringLiteral("secret"));
    QCOMPARE(again.status, 200);
    QCOMPARE(validate(shortLived, again.json().object().value(QLatin1String("token")).toString()).status,
             200);
}

void TestDevServer::secretsAreNeitherStoredNorLogged() {
    // The random number ties the password to this run of the test, so finding it in the database
    // or the log can only come from the requests below.
    const QString password = QStringLiteral("Tr0ub4dor-%1").arg(QRandomGenerator::global()->generate());
    const QString email = uniqueEmail();
    const HttpAnswer registered =
        registerAccount(m_server, registration(QStringLiteral("Игрок"), email, password));
    QCOMPARE(registered.status, 201);
    const HttpAnswer signedIn = login(m_server, email, password);
    QCOMPARE(signedIn.status, 200);
    QCOMPARE(validate(m_server, signedIn.json().object().value(QLatin1String("token")).toString()).status,
             200);

    // Read as raw bytes rather than through SQL, so that a secret would be found in whatever table
    // or column it was put.
    QFile database(m_server.dataDir() + QStringLiteral("/accounts.sqlite"));
    QVERIFY(database.open(QIODevice::ReadOnly));
    const QByteArray stored = database.readAll();
    // Finding the address and an Argon2id hash first proves that the accounts are really in these
    // bytes. Without that, the absence checks below would pass on an empty or wrong file.
    QVERIFY(stored.contains(email.toUtf8()));
    QVERIFY(stored.contains("$argon2id$"));
    const QString log = m_server.log();
    // These lines play the same part for the log: it did record the requests that carried the
    // secrets.
    QVERIFY(log.contains(QLatin1String("POST /api/auth/register 201")));
    QVERIFY(log.contains(QLatin1String("GET /api/auth/validate-token 200")));
    // Registration and sign-in each gave a token, and neither may appear in the database or in the
    // log.
    for (const HttpAnswer *answer : {&registered, &signedIn}) {
        const QString token = answer->json().object().value(QLatin1String("token")).toString();
        QVERIFY(!token.isEmpty());
        QVERIFY(!stored.contains(token.toUtf8()));
        QVERIFY(!log.contains(token));
    }
    QVERIFY(!stored.contains(password.toUtf8()));
    QVERIFY(!log.contains(password));
}

void TestDevServer::serverListDrifts() {
    const HttpAnswer first = m_server.send("GET", "/api/servers");
    const HttpAnswer second = m_server.send("GET", "/api/servers");
    QCOMPARE(first.status, 200);
    QCOMPARE(second.status, 200);
    QVERIFY(first.json().isArray());
    const QJsonArray a = first.json().array();
    const QJsonArray b = second.json().array();
    QVERIFY(!a.isEmpty());
    QCOMPARE(a.size(), b.size());
    bool changed = false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QJsonObject x = a.at(i).toObject();
        const QJsonObject y = b.at(i).toObject();
        // The entries are compared by position, so the order of the servers has to stay the same
        // between two calls.
        QCOMPARE(x.value(QLatin1String("name")), y.value(QLatin1String("name")));
        for (const QJsonObject &server : {x, y}) {
            // A missing or non-numeric count becomes -1 and fails the range check, instead of
            // passing as zero players.
            const qint64 players = server.value(QLatin1String("players")).toInteger(-1);
            QVERIFY(players >= 0 && players <= server.value(QLatin1String("max_players")).toInteger());
        }
        // One server with a new count is enough. Any single one may keep its number from one call
        // to the next.
        changed = changed || x.value(QLatin1String("players")) != y.value(QLatin1String("players"));
    }
    QVERIFY2(changed, "no server's players changed between two calls");

    // Served still, two answers are the list as the file holds it.
    DevServerProcess still;
    QVERIFY2(still.start({QStringLiteral("--servers-still")}), qPrintable(still.errorString()));
    const HttpAnswer once = still.send("GET", "/api/servers");
    const HttpAnswer again = still.send("GET", "/api/servers");
    QCOMPARE(once.status, 200);
    QVERIFY(!once.json().array().isEmpty());
    // Compares the parsed documents, so the whole content must agree, not just the player counts.
    QCOMPARE(again.json(), once.json());
    QCOMPARE(once.json().array().size(), a.size());
}

void TestDevServer::serverListFaults_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isArray");
    QTest::addColumn<int>("atLeastMs");

    // The option changes the status and nothing else: the body is still the array, which a client
    // must not take for a good answer.
    QTest::newRow("status 503") << QStringList{"--servers-status", "503"} << 503 << true << 0;
    QTest::newRow("another 2xx") << QStringList{"--servers-status", "201"} << 201 << true << 0;
    QTest::newRow("object, not array") << QStringList{"--servers-body-not-array"} << 200 << false << 0;
    // The other rows use 0 as their least time, which any answer meets.
    QTest::newRow("slow") << QStringList{"--servers-delay-ms", "700"} << 200 << true << 700;
}

void TestDevServer::serverListFaults() {
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(bool, isArray);
    QFETCH(int, atLeastMs);
    // The faults are chosen when the server starts, so each row runs a process of its own.
    DevServerProcess faulty;
    QVERIFY2(faulty.start(options), qPrintable(faulty.errorString()));
    QElapsedTimer clock;
    clock.start();
    const HttpAnswer answer = faulty.send("GET", "/api/servers");
    // The clock starts before the connection is made, so it can only overstate the delay. There is
    // no upper limit, which a busy machine might break.
    QVERIFY(clock.elapsed() >= atLeastMs);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json().isArray(), isArray);
    // The object still holds the list, one level down under "servers"; only the outer shape is
    // wrong.
    if (!isArray)
        QVERIFY(!answer.json().object().value(QLatin1String("servers")).toArray().isEmpty());
}

void TestDevServer::updateFiles() {
    // The URL prefix /launcher/ stands for the folder given with --updates, whose own name does
    // not appear in the path.
    const std::pair<QByteArray, QByteArray> files[] = {
        {"/launcher/version.json", m_manifest},
        {"/launcher/veltrana-1.0.1.zip", m_archive},
    };
    for (const auto &[path, content] : files) {
        const HttpAnswer answer = m_server.send("GET", path);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("Content-Length"), QByteArray::number(content.size()));
        QVERIFY(answer.body == content);
    }
    // Without the option there is no update folder, and the same path must be answered as not
    // found.
    DevServerProcess withoutUpdates;
    QVERIFY2(withoutUpdates.start(), qPrintable(withoutUpdates.errorString()));
    QCOMPARE(withoutUpdates.send("GET", "/launcher/version.json").status, 404);
}

// A name of a forbidden shape gets 400, and a proper name without a file gets 404. The escapes
// %2F, %5C and %2E are "/", "\" and "."; they reach the server as written because
// DevServerProcess::url() keeps them.
void TestDevServer::refusedUpdatePaths_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("encoded slash") << QByteArray("/launcher/..%2Fsecret.txt") << 400;
    QTest::newRow("encoded dots and slash") << QByteArray("/launcher/%2E%2E%2Fsecret.txt") << 400;
    QTest::newRow("encoded backslash") << QByteArray("/launcher/..%5Csecret.txt") << 400;
    QTest::newRow("hidden file") << QByteArray("/launcher/.hidden") << 400;
    // The file exists one folder higher, so 404 here means that the search stayed inside the
    // update folder.
    QTest::newRow("absent file") << QByteArray("/launcher/secret.txt") << 404;
}

void TestDevServer::refusedUpdatePaths() {
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    const HttpAnswer answer = m_server.send("GET", path);
    QCOMPARE(answer.status, status);
    // These are the contents of secret.txt and of .hidden. The status alone would not show that a
    // refusal came without the file.
    QVERIFY(!answer.body.contains("outside the update folder"));
    QVERIFY(!answer.body.contains("hidden"));
}

// The release's files byte for byte, the blob as a download that may be resumed.
void TestDevServer::gameRelease() {
    const struct {
        QByteArray path, content, type;
    } files[] = {
        {"/game/manifest.json", m_gameManifest, "application/json"},
        {"/game/manifest.json.sig", m_gameSignature, "text/plain"},
        {"/game/release.json", m_gameStatement, "application/json"},
        {"/game/files/" + m_gameDigest, m_gameFile, "application/octet-stream"},
        {"/game/packs/" + m_gameDigest, m_gameFile, "application/octet-stream"},
        {"/game/index/" + m_gameDigest, m_gameFile, "application/octet-stream"},
    };
    for (const auto &file : files) {
        const HttpAnswer answer = m_server.send("GET", file.path);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("Content-Length"), QByteArray::number(file.content.size()));
        QCOMPARE(answer.header("Content-Type"), file.type);
        QCOMPARE(answer.header("Accept-Ranges"), QByteArray("bytes"));
        QVERIFY(answer.body == file.content);
    }
    // A log entry reads method, path and status, each divided by one blank. The tests that search
    // the log rely on this order.
    QVERIFY(m_server.log().contains(QLatin1String("GET /game/files/") + QString::fromLatin1(m_gameDigest) +
                                    QLatin1String(" 200")));
}

// Three outcomes for a file of 200003 bytes: 206 for a single range that begins inside the file,
// 416 for one that begins at or past its end, and 200 with the whole file for a header the server
// does not act on. The 416 rows do not use the columns "first" and "last".
void TestDevServer::gameRanges_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first"); // 206: the bytes expected, first to last
    QTest::addColumn<qint64>("last");
    const qint64 size = m_gameFile.size();
    const QByteArray end = QByteArray::number(size);
    // Although this range covers the entire file, it is answered as a range, with 206 and a
    // Content-Range.
    QTest::newRow("from 0") << QByteArray("bytes=0-") << 206 << qint64(0) << size - 1;
    QTest::newRow("from the middle") << QByteArray("bytes=70001-") << 206 << qint64(70001) << size - 1;
    QTest::newRow("last byte") << "bytes=" + QByteArray::number(size - 1) + '-' << 206 << size - 1
                               << size - 1;
    // Both ends are included, so this is 1000 bytes.
    QTest::newRow("closed") << QByteArray("bytes=1000-1999") << 206 << qint64(1000) << qint64(1999);
    QTest::newRow("one byte") << QByteArray("bytes=5-5") << 206 << qint64(5) << qint64(5);
    // The end is cut to the last byte: 199990 to 200002, which leaves 13 bytes.
    QTest::newRow("end past the size")
        << QByteArray("bytes=199990-999999999") << 206 << qint64(199990) << size - 1;
    // Positions count from zero, so 200002 is the last one and a range from 200003 has nothing to
    // give. A client that already holds the whole file would ask for just this.
    QTest::newRow("start at the size") << "bytes=" + end + '-' << 416 << qint64(0) << qint64(-1);
    QTest::newRow("start past the size")
        << "bytes=" + end + "00-" + end + "01" << 416 << qint64(0) << qint64(-1);
    // The number does not fit in 64 bits. It still has to count as a start past the end, neither
    // wrapping round to a position in the file nor being taken for a malformed header.
    QTest::newRow("start past 64 bits")
        << QByteArray("bytes=99999999999999999999-") << 416 << qint64(0) << qint64(-1);
    QTest::newRow("end before start") << QByteArray("bytes=9-2") << 200 << qint64(0) << size - 1;
    QTest::newRow("two ranges") << QByteArray("bytes=0-1,5-6") << 200 << qint64(0) << size - 1;
    // HTTP reads this as the last 500 bytes. A server may ignore a Range header, and this one is
    // expected to send the whole file.
    QTest::newRow("suffix range") << QByteArray("bytes=-500") << 200 << qint64(0) << size - 1;
    QTest::newRow("other unit") << QByteArray("items=0-5") << 200 << qint64(0) << size - 1;
    QTest::newRow("no numbers") << QByteArray("bytes=a-b") << 200 << qint64(0) << size - 1;
    QTest::newRow("negative start") << QByteArray("bytes=-5-9") << 200 << qint64(0) << size - 1;
}

void TestDevServer::gameRanges() {
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    // A resumed file and a run of chunks in a pack are asked for alike.
    for (const QByteArray store : {"files", "packs"}) {
        const HttpAnswer answer =
            m_server.send("GET", "/game/" + store + '/' + m_gameDigest, {}, {{"Range", range}});
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("Accept-Ranges"), QByteArray("bytes"));
        const QByteArray size = QByteArray::number(m_gameFile.size());
        if (status == 416) {
            QCOMPARE(answer.header("Content-Range"), "bytes */" + size);
            QVERIFY(!answer.body.contains(m_gameFile.left(64)));
            continue;
        }
        // The last position is included, hence the 1: from 1000 to 1999, mid(1000, 1000).
        const QByteArray expected = m_gameFile.mid(first, last - first + 1);
        QCOMPARE(answer.header("Content-Length"), QByteArray::number(expected.size()));
        // A Content-Range belongs to a partial answer. With status 200 it must be absent, or a
        // client could take the whole file for a piece.
        QCOMPARE(answer.header("Content-Range"), status == 206 ? "bytes " + QByteArray::number(first) + '-' +
                                                                     QByteArray::number(last) + '/' + size
                                                               : QByteArray());
        // Compared before the bytes, so that a body cut short is reported with both lengths.
        QCOMPARE(answer.body.size(), expected.size());
        QVERIFY(answer.body == expected);
    }
}

// A stored file is named by exactly 64 lower-case hex digits. Any other name under files, packs or
// index gets 400, a proper name without a file gets 404, and a method other than GET gets 405.
void TestDevServer::refusedGamePaths_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    const QByteArray digest = m_gameDigest;
    QTest::newRow("upper-case digest") << QByteArray("GET") << "/game/files/" + digest.toUpper() << 400;
    QTest::newRow("digest one short") << QByteArray("GET") << "/game/files/" + digest.chopped(1) << 400;
    QTest::newRow("digest one long") << QByteArray("GET") << "/game/files/" + digest + '0' << 400;
    // The length is right and "g" is the first letter beyond the hex digits, so only the check of
    // the characters can refuse it.
    QTest::newRow("not hex") << QByteArray("GET") << "/game/files/" + QByteArray(64, 'g') << 400;
    QTest::newRow("climbing out") << QByteArray("GET") << QByteArray("/game/files/..%2F..%2Fsecret.txt")
                                  << 400;
    // The escape hides a "/", so the decoded name would point below an existing file.
    QTest::newRow("below a digest") << QByteArray("GET") << "/game/files/" + digest + "%2Fx" << 400;
    QTest::newRow("absent digest") << QByteArray("GET") << "/game/files/" + QByteArray(64, 'a') << 404;
    QTest::newRow("pack, upper-case digest") << QByteArray("GET") << "/game/packs/" + digest.toUpper() << 400;
    QTest::newRow("pack, climbing out")
        << QByteArray("GET") << QByteArray("/game/packs/..%2F..%2Fsecret.txt") << 400;
    QTest::newRow("absent pack") << QByteArray("GET") << "/game/packs/" + QByteArray(64, 'a') << 404;
    QTest::newRow("index, not hex") << QByteArray("GET") << "/game/index/" + QByteArray(64, 'g') << 400;
    QTest::newRow("index, below a digest") << QByteArray("GET") << "/game/index/" + digest + "%2Fx" << 400;
    // The digest is one that exists in the three stores, so it is the unknown folder name that
    // leads to 404.
    QTest::newRow("another store") << QByteArray("GET") << "/game/chunks/" + digest << 404;
    QTest::newRow("other name") << QByteArray("GET") << QByteArray("/game/version.json") << 404;
    // Directly under /game/ a climbing name is just an unknown one and gets 404, unlike the 400 it
    // gets inside a store.
    QTest::newRow("encoded climb") << QByteArray("GET") << QByteArray("/game/..%2Fsecret.txt") << 404;
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/game/manifest.json") << 405;
    QTest::newRow("PUT a file") << QByteArray("PUT") << "/game/files/" + digest << 405;
}

void TestDevServer::refusedGamePaths() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    const HttpAnswer answer = m_server.send(method, path, method == "GET" ? QByteArray() : QByteArray("{}"));
    QCOMPARE(answer.status, status);
    // HTTP requires a 405 to name the permitted methods in Allow.
    if (status == 405)
        QCOMPARE(answer.header("Allow"), QByteArray("GET"));
    QVERIFY(!answer.body.contains("outside the update folder"));
    // The file's bytes are random, so its first 64 cannot turn up in an error text by chance.
    QVERIFY(!answer.body.contains(m_gameFile.left(64)));
}

// Without --game nothing is served under /game/; a release without a signature has none to give.
void TestDevServer::gameReleaseMissing() {
    DevServerProcess withoutGame;
    QVERIFY2(withoutGame.start(), qPrintable(withoutGame.errorString()));
    // The last path is malformed and would get 400 from a server that has a release. Here it gets
    // 404 like the rest, so the check of names does not even come into play.
    for (const QByteArray &path : {QByteArray("/game/manifest.json"), "/game/files/" + m_gameDigest,
                                   QByteArray("/game/files/not-a-digest")})
        QCOMPARE(withoutGame.send("GET", path).status, 404);

    // A release with a manifest and an empty files folder. The server has to start with it and
    // answer 404 for each part that is absent.
    QTemporaryDir bare;
    QVERIFY(QDir(bare.path()).mkpath(QStringLiteral("files")));
    QVERIFY(QFile::copy(m_files.filePath(QStringLiteral("game/manifest.json")),
                        bare.filePath(QStringLiteral("manifest.json"))));
    DevServerProcess unsignedRelease;
    QVERIFY2(unsignedRelease.start({QStringLiteral("--game"), bare.path()}),
             qPrintable(unsignedRelease.errorString()));
    QCOMPARE(unsignedRelease.send("GET", "/game/manifest.json").body, m_gameManifest);
    QCOMPARE(unsignedRelease.send("GET", "/game/manifest.json.sig").status, 404);
    QCOMPARE(unsignedRelease.send("GET", "/game/files/" + m_gameDigest).status, 404);
}

// The manifest carries its SHA-256 as its ETag; a client that names it (as If-None-Match compares, weak
// or strong, in a list, or "*") gets 304 and no body, any other the manifest.
void TestDevServer::conditionalGameManifest_data() {
    QTest::addColumn<QByteArray>("ifNoneMatch");
    QTest::addColumn<int>("status");
    // An ETag is written inside double quotes, and these are part of the value that is compared.
    const QByteArray tag =
        '"' + QCryptographicHash::hash(m_gameManifest, QCryptographicHash::Sha256).toHex() + '"';
    QTest::newRow("none") << QByteArray() << 200;
    QTest::newRow("its tag") << tag << 304;
    // If-None-Match compares weakly: the prefix W/ is left aside and the rest has to be equal.
    QTest::newRow("its tag, weak") << "W/" + tag << 304;
    // The matching tag stands in the middle with a blank before the next comma, so the list must
    // be split and trimmed, not compared as one text.
    QTest::newRow("among others") << "\"older\", " + tag + " , W/\"x\"" << 304;
    QTest::newRow("any") << QByteArray("*") << 304;
    QTest::newRow("another tag") << QByteArray("\"older\"") << 200;
    // Cuts off the two quotes, which leaves 64 of 66 characters. Without them it is no entity tag,
    // and the manifest is sent in full.
    QTest::newRow("its digest unquoted") << tag.mid(1, tag.size() - 2) << 200;
}

void TestDevServer::conditionalGameManifest() {
    QFETCH(QByteArray, ifNoneMatch);
    QFETCH(int, status);
    const QByteArray tag =
        '"' + QCryptographicHash::hash(m_gameManifest, QCryptographicHash::Sha256).toHex() + '"';
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The row with an empty value means that the header is not sent at all, which differs from
    // sending it empty.
    if (!ifNoneMatch.isEmpty())
        headers.append({"If-None-Match", ifNoneMatch});
    const HttpAnswer answer = m_server.send("GET", "/game/manifest.json", {}, headers);
    QCOMPARE(answer.status, status);
    // The tag comes with a 304 as well as with a 200, so a client can confirm which manifest it
    // holds.
    QCOMPARE(answer.header("ETag"), tag);
    QCOMPARE(answer.body, status == 200 ? m_gameManifest : QByteArray());
    QVERIFY(m_server.log().contains(QStringLiteral("GET /game/manifest.json %1").arg(status)));
}

// A new release is a new manifest: the tag it had no longer matches, and the new one is given.
void TestDevServer::aChangedGameManifestHasANewTag() {
    // A folder of its own, because the test rewrites the manifest and the other tests compare
    // theirs with m_gameManifest.
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("files")));
    const QString path = folder.filePath(QStringLiteral("manifest.json"));
    QVERIFY(QFile::copy(m_files.filePath(QStringLiteral("game/manifest.json")), path));
    DevServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--game"), folder.path()}), qPrintable(server.errorString()));
    const QByteArray first = server.send("GET", "/game/manifest.json").header("ETag");
    QVERIFY(!first.isEmpty());

    const QByteArray next = R"({"version":"1.2.4","files":[]})";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(next), next.size());
    // Writes out the buffered bytes. Until then the server, another process, could read an empty
    // file.
    file.close();
    // The server was not restarted, so it has to notice the new content by itself. A tag
    // remembered from the first request would wrongly lead to a 304 here.
    const HttpAnswer changed = server.send("GET", "/game/manifest.json", {}, {{"If-None-Match", first}});
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.body, next);
    const QByteArray second = changed.header("ETag");
    QVERIFY(!second.isEmpty() && second != first);
    QCOMPARE(server.send("GET", "/game/manifest.json", {}, {{"If-None-Match", second}}).status, 304);
}

// The paths lead to the big file wherever the server should still be sending when the client
// leaves. A bodySize of 0 turns off the checks on the number of bytes written.
void TestDevServer::clientLeavesMidAnswer_data() {
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<qint64>("bodyBytes"); // InBody: how much the client reads before it leaves
    QTest::addColumn<qint64>("bodySize");  // of a file's answer; 0: not a file
    const QByteArray big = "/game/files/" + m_bigDigest;
    const qint64 size = m_bigFile.size();
    const qint64 MiB = 1024 * 1024;

    // No request is sent in this row; the path only fills the column.
    QTest::newRow("during the TLS handshake")
        << Leave::InHandshake << big << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("request cut short")
        << Leave::RequestCutShort << big << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("before reading the head") << Leave::BeforeHead << big << QByteArray() << qint64(0) << size;
    QTest::newRow("after the head") << Leave::AfterHead << big << QByteArray() << qint64(0) << size;
    QTest::newRow("midway through a game file") << Leave::InBody << big << QByteArray() << 4 * MiB << size;
    QTest::newRow("midway through an update archive")
        << Leave::InBody << QByteArray("/launcher/big.zip") << QByteArray() << 4 * MiB << size;
    // The range starts 16 MiB before the end of the 32 MiB file, at 16777216. The answer is then
    // 16 MiB long, of which the client reads one.
    QTest::newRow("during a range request")
        << Leave::InBody << big << "bytes=" + QByteArray::number(size - 16 * MiB) + '-' << MiB << 16 * MiB;
    QTest::newRow("reading slowly") << Leave::ReadingSlowly << big << QByteArray() << qint64(0) << size;
    // This server answers the list after 300 ms and the client waits 100 ms at most, so it has
    // gone before there is anything to send.
    QTest::newRow("before a late answer")
        << Leave::BeforeHead << QByteArray("/api/servers") << QByteArray() << qint64(0) << qint64(0);
}

// A client that goes away at any point of an exchange costs the server that exchange only: it goes on
// answering, and stops writing the body of a client that left.
void TestDevServer::clientLeavesMidAnswer() {
    QFETCH(Leave, leave);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, range);
    QFETCH(qint64, bodyBytes);
    QFETCH(qint64, bodySize);
    DevServerProcess &server = m_leftServer;
    // All rows share this server. If an earlier one brought it down, this says so with its log
    // instead of failing later as a refused connection.
    QVERIFY2(server.processId() != 0,
             qPrintable(QStringLiteral("the server is gone; its log:\n") + server.log()));
    const QString left = QString::fromLatin1(path) + QLatin1String(" (client left");
    // Earlier rows may have left lines for the same path, so only a higher count than this shows
    // that the current client was noticed.
    const qsizetype leftBefore = server.log().count(left);

    // Written by hand, since a finished HTTP client would not let the test stop at half a head or
    // leave a body unread.
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.isEmpty())
        request += "Range: " + range + "\r\n";
    request += "\r\n";
    qint64 bodyRead = 0;
    qint64 receiveBuffer = 0; // ReadingSlowly: what the client's kernel holds for it
    // A plain TCP socket can stop amid the handshake, whereas connectTls() returns only after it
    // has completed or failed.
    if (leave == Leave::InHandshake) {
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.origin().port()));
        QVERIFY(plain.waitForConnected(10000));
        // The start of a ClientHello whose record is never completed.
        plain.write(QByteArray::fromHex("16030100c8010000c403035a5a"));
        QVERIFY(plain.waitForBytesWritten(10000));
        // Gives the server time to read these bytes and wait for more, so that the connection
        // breaks during the handshake and not before it.
        QThread::msleep(100);
        plain.abort();
    } else {
        QSslSocket socket;
        QVERIFY2(connectTls(socket, server.origin()), qPrintable(socket.errorString()));
        if (leave == Leave::ReadingSlowly) {
            // Small buffers at this end, so that the connection fills and the server has to wait.
            socket.setReadBufferSize(16 * 1024);
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
            // The kernel may grant another size than the one asked for; Linux reports twice the
            // value. The limit computed further down needs the real one.
            receiveBuffer = socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong();
            QVERIFY(receiveBuffer > 0);
        }
        // Half of the text cannot contain the closing blank line, so the server is left waiting
        // for the rest of the head.
        socket.write(leave == Leave::RequestCutShort ? request.left(request.size() / 2) : request);
        QVERIFY(socket.waitForBytesWritten(10000));
        if (leave == Leave::RequestCutShort) {
            QThread::msleep(100);
        } else if (leave == Leave::BeforeHead) {
            socket.waitForReadyRead(100); // the answer under way, or not due yet; none of it read
        } else {
            QByteArray bodyStart;
            const QByteArray head = readHead(socket, bodyStart);
            QVERIFY2(head.startsWith(range.isEmpty() ? "HTTP/1.1 200 " : "HTTP/1.1 206 "), head.constData());
            // The first reads may bring some of the body along with the head. Those bytes count as
            // read, and only the remainder of bodyBytes is fetched.
            bodyRead = bodyStart.size();
            if (leave == Leave::InBody)
                bodyRead += readSome(socket, bodyBytes - bodyRead);
            // Forty turns of at most 4096 bytes take no more than 160 KiB in at least 0.4 s. That
            // is little beside 32 MiB, so the server fills the connection and has to wait.
            for (int i = 0; leave == Leave::ReadingSlowly && i < 40; ++i) {
                bodyRead += readSome(socket, 4096);
                QThread::msleep(10);
            }
        }
        // Closes at once and drops what is buffered. An orderly close could let the exchange go on
        // for a while.
        socket.abort();
    }

    // The server has seen the client go, with the exchange it had begun.
    if (leave == Leave::InHandshake || leave == Leave::RequestCutShort) {
        // Without a complete request no log line is expected for the path, so there is nothing to
        // poll for. The pause lets the server deal with the broken connection before it is asked
        // whether it still runs.
        QTest::qWait(200);
    } else {
        // Also stops when the process has ended, so that the check after it reports the crash with
        // the log rather than a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(server.log().count(left) > leftBefore || server.processId() == 0, 10000);
    }
    QVERIFY2(server.processId() != 0,
             qPrintable(QStringLiteral("the server is gone; its log:\n") + server.log()));

    // A body stops where the client left, with no more written than the connection could take.
    static const QRegularExpression written(QStringLiteral(R"(\(client left after (\d+) of (\d+) bytes\))"));
    const QString log = server.log();
    // Starts at the newest entry for this path, so the figures are those of this client. From
    // "(client left after 5242880 of 33554432 bytes)" the first number is what was written and the
    // second the length of the body.
    const auto lastLeft = written.match(log.mid(log.lastIndexOf(left)));
    if (bodySize > 0) {
        QVERIFY2(lastLeft.hasMatch(), qPrintable(log));
        const qint64 sent = lastLeft.captured(1).toLongLong();
        // The total is that of the answer and not of the file: for the range row 16777216.
        QCOMPARE(lastLeft.captured(2).toLongLong(), bodySize);
        // The server must have written at least what the client read, and less than the whole
        // body, or it did not stop when the client left.
        QVERIFY2(sent >= bodyRead && sent < bodySize, qPrintable(lastLeft.captured(0)));
        if (leave == Leave::ReadingSlowly) {
            // What the client read, what the kernel holds at both ends, and a generous allowance for
            // the server's own buffers.
            const qint64 sendBuffer = kernelSendBuffer();
            QVERIFY(sendBuffer > 0);
            // For example 163840 read, 131072 in the receive buffer, 4194304 in the send buffer
            // and 1048576 allowed make 5537792 bytes, well under the 33554432 of the file.
            const qint64 bound = bodyRead + receiveBuffer + sendBuffer + 1024 * 1024;
            // With very large kernel buffers the limit reaches the size of the file and can no
            // longer tell a waiting server from one that wrote on regardless. The row then warns
            // instead of failing.
            if (bound < bodySize)
                QVERIFY2(sent <= bound,
                         qPrintable(QStringLiteral("%1 written, %2 read").arg(sent).arg(bodyRead)));
            else
                qWarning("not checked: the kernel's socket buffers may hold the whole file");
        }
    }

    // And it answers the next client in full.
    const HttpAnswer whole = server.send("GET", "/game/files/" + m_bigDigest);
    QCOMPARE(whole.status, 200);
    QVERIFY(whole.body == m_bigFile);
    const HttpAnswer list = server.send("GET", "/api/servers");
    QCOMPARE(list.status, 200);
    QVERIFY(list.json().isArray());
}

QTEST_GUILESS_MAIN(TestDevServer)
#include "tst_devserver.moc"
