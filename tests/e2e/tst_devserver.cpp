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
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>

using veltrana::test::DevServerProcess;
using veltrana::test::HttpAnswer;

namespace {

QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString uniqueEmail() {
    return QStringLiteral("player-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128));
}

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

HttpAnswer validate(const DevServerProcess &server, const QString &token) {
    return server.send("GET", "/api/auth/validate-token", {},
                       {{"Authorization", "Bearer " + token.toUtf8()}});
}

QString message(const HttpAnswer &answer) {
    return answer.json().object().value(QLatin1String("message")).toString();
}

} // namespace

class TestDevServer : public QObject {
    Q_OBJECT

private slots:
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

private:
    QTemporaryDir m_files;
    QByteArray m_manifest;
    QByteArray m_archive;
    QByteArray m_gameManifest;
    QByteArray m_gameSignature;
    QByteArray m_gameStatement;
    QByteArray m_gameFile; // stored as game/files/m_gameDigest
    QByteArray m_gameDigest;
    QString m_takenEmail = uniqueEmail(); // registered by initTestCase
    DevServerProcess m_server;
};

void TestDevServer::initTestCase() {
    QVERIFY(m_files.isValid());
    QVERIFY(QDir(m_files.path()).mkdir(QStringLiteral("updates")));
    m_manifest = R"({"version":"1.0.1","url":"https://127.0.0.1/launcher/veltrana-1.0.1.zip"})";
    m_archive.resize(300 * 1000 + 7);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(m_archive.data()),
                                          m_archive.size() / 4);
    // A game release as game_release.sh lays it out; the server reads nothing in it but names.
    m_gameFile = m_archive.left(200 * 1000 + 3);
    std::reverse(m_gameFile.begin(), m_gameFile.end());
    m_gameDigest = QCryptographicHash::hash(m_gameFile, QCryptographicHash::Sha256).toHex();
    m_gameManifest = R"({"version":"1.2.3","files":[{"path":"Kestrune.exe","size":200003,"sha256":")" +
                     m_gameDigest + R"(","executable":true}]})" + '\n';
    m_gameSignature = QByteArrayLiteral("c2lnbmF0dXJlIG9mIHRoZSBtYW5pZmVzdA==");
    m_gameStatement = R"({"serial": 7, "expires": "2030-01-01T00:00:00Z"})" + QByteArray("\n");
    QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("game/files")));
    const std::pair<QString, QByteArray> files[] = {
        {QStringLiteral("updates/version.json"), m_manifest},
        {QStringLiteral("updates/veltrana-1.0.1.zip"), m_archive},
        {QStringLiteral("updates/.hidden"), "hidden"},
        {QStringLiteral("secret.txt"), "outside the update folder"},
        {QStringLiteral("game/manifest.json"), m_gameManifest},
        {QStringLiteral("game/manifest.json.sig"), m_gameSignature},
        {QStringLiteral("game/release.json"), m_gameStatement},
        {QStringLiteral("game/files/") + QString::fromLatin1(m_gameDigest), m_gameFile},
    };
    for (const auto &[name, content] : files) {
        QFile file(m_files.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    QVERIFY2(m_server.start({QStringLiteral("--updates"), m_files.filePath(QStringLiteral("updates")),
                             QStringLiteral("--game"), m_files.filePath(QStringLiteral("game"))}),
             qPrintable(m_server.errorString()));
    QCOMPARE(m_server.origin().scheme(), QStringLiteral("https"));
    QCOMPARE(m_server.origin().host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(registerAccount(m_server,
                             registration(QStringLiteral("Первый"), m_takenEmail, QStringLiteral("first")))
                 .status,
             201);
}

void TestDevServer::registerThenLoginThenValidate() {
    const QString email = uniqueEmail();
    const QString name = QStringLiteral("Сокол \"Ясный\"");
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const HttpAnswer registered =
        registerAccount(m_server, registration(name, email, QStringLiteral("пароль 1")));
    QCOMPARE(registered.status, 201);
    QCOMPARE(registered.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject account = registered.json().object();
    QCOMPARE(account.value(QLatin1String("username")).toString(), name);
    const QString expires = account.value(QLatin1String("expires")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                 .match(expires)
                 .hasMatch(),
             qPrintable(expires));
    const qint64 lifetime = before.secsTo(QDateTime::fromString(expires, Qt::ISODateWithMs));
    QVERIFY2(lifetime >= 7 * 24 * 3600 - 5 && lifetime <= 7 * 24 * 3600 + 60, qPrintable(expires));

    // The e-mail is matched without regard to case; the password exactly.
    const HttpAnswer signedIn = login(m_server, email.toUpper(), QStringLiteral("пароль 1"));
    QCOMPARE(signedIn.status, 200);
    const QString token = signedIn.json().object().value(QLatin1String("token")).toString();
    QVERIFY(token.size() >= 43);
    QVERIFY(token != account.value(QLatin1String("token")).toString());
    QCOMPARE(signedIn.json().object().value(QLatin1String("username")).toString(), name);

    for (const QString &live : {token, account.value(QLatin1String("token")).toString()}) {
        const HttpAnswer checked = validate(m_server, live);
        QCOMPARE(checked.status, 200);
        QCOMPARE(checked.json().object().value(QLatin1String("valid")), QJsonValue(true));
    }
    QCOMPARE(validate(m_server, token.left(token.size() - 1)).status, 401);
    QCOMPARE(validate(m_server, QString()).status, 401);
    QCOMPARE(m_server.send("GET", "/api/auth/validate-token").status, 401);
    QCOMPARE(m_server.send("GET", "/api/auth/validate-token", {}, {{"Authorization", token.toUtf8()}}).status,
             401);
}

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
    QTest::newRow("mismatched confirmation")
        << "password_confirmation" << QJsonValue(QStringLiteral("secret-2"));
    QTest::newRow("confirmation as number") << "password_confirmation" << QJsonValue(12345);
    QTest::newRow("empty client id") << "veltrana_id" << QJsonValue(QString());
    QTest::newRow("taken e-mail, other case") << "email" << QJsonValue(m_takenEmail.toUpper());
}

void TestDevServer::registrationRefusals() {
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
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
    QVERIFY(expires <= QDateTime::currentDateTimeUtc().addSecs(2));

    QCOMPARE(validate(shortLived, token).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(validate(shortLived, token).status, 401, 10000);
    QVERIFY(QDateTime::currentDateTimeUtc() >= expires);
    // Signing in again gives a fresh, live session.
    const HttpAnswer again = login(shortLived, email, QStringLiteral("secret"));
    QCOMPARE(again.status, 200);
    QCOMPARE(validate(shortLived, again.json().object().value(QLatin1String("token")).toString()).status,
             200);
}

void TestDevServer::secretsAreNeitherStoredNorLogged() {
    const QString password = QStringLiteral("Tr0ub4dor-%1").arg(QRandomGenerator::global()->generate());
    const QString email = uniqueEmail();
    const HttpAnswer registered =
        registerAccount(m_server, registration(QStringLiteral("Игрок"), email, password));
    QCOMPARE(registered.status, 201);
    const HttpAnswer signedIn = login(m_server, email, password);
    QCOMPARE(signedIn.status, 200);
    QCOMPARE(validate(m_server, signedIn.json().object().value(QLatin1String("token")).toString()).status,
             200);

    QFile database(m_server.dataDir() + QStringLiteral("/accounts.sqlite"));
    QVERIFY(database.open(QIODevice::ReadOnly));
    const QByteArray stored = database.readAll();
    QVERIFY(stored.contains(email.toUtf8()));
    QVERIFY(stored.contains("$argon2id$"));
    const QString log = m_server.log();
    QVERIFY(log.contains(QLatin1String("POST /api/auth/register 201")));
    QVERIFY(log.contains(QLatin1String("GET /api/auth/validate-token 200")));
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
        QCOMPARE(x.value(QLatin1String("name")), y.value(QLatin1String("name")));
        for (const QJsonObject &server : {x, y}) {
            const qint64 players = server.value(QLatin1String("players")).toInteger(-1);
            QVERIFY(players >= 0 && players <= server.value(QLatin1String("max_players")).toInteger());
        }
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
    QCOMPARE(again.json(), once.json());
    QCOMPARE(once.json().array().size(), a.size());
}

void TestDevServer::serverListFaults_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isArray");
    QTest::addColumn<int>("atLeastMs");

    QTest::newRow("status 503") << QStringList{"--servers-status", "503"} << 503 << true << 0;
    QTest::newRow("another 2xx") << QStringList{"--servers-status", "201"} << 201 << true << 0;
    QTest::newRow("object, not array") << QStringList{"--servers-body-not-array"} << 200 << false << 0;
    QTest::newRow("slow") << QStringList{"--servers-delay-ms", "700"} << 200 << true << 700;
}

void TestDevServer::serverListFaults() {
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(bool, isArray);
    QFETCH(int, atLeastMs);
    DevServerProcess faulty;
    QVERIFY2(faulty.start(options), qPrintable(faulty.errorString()));
    QElapsedTimer clock;
    clock.start();
    const HttpAnswer answer = faulty.send("GET", "/api/servers");
    QVERIFY(clock.elapsed() >= atLeastMs);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json().isArray(), isArray);
    if (!isArray)
        QVERIFY(!answer.json().object().value(QLatin1String("servers")).toArray().isEmpty());
}

void TestDevServer::updateFiles() {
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
    DevServerProcess withoutUpdates;
    QVERIFY2(withoutUpdates.start(), qPrintable(withoutUpdates.errorString()));
    QCOMPARE(withoutUpdates.send("GET", "/launcher/version.json").status, 404);
}

void TestDevServer::refusedUpdatePaths_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("encoded slash") << QByteArray("/launcher/..%2Fsecret.txt") << 400;
    QTest::newRow("encoded dots and slash") << QByteArray("/launcher/%2E%2E%2Fsecret.txt") << 400;
    QTest::newRow("encoded backslash") << QByteArray("/launcher/..%5Csecret.txt") << 400;
    QTest::newRow("hidden file") << QByteArray("/launcher/.hidden") << 400;
    QTest::newRow("absent file") << QByteArray("/launcher/secret.txt") << 404;
}

void TestDevServer::refusedUpdatePaths() {
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    const HttpAnswer answer = m_server.send("GET", path);
    QCOMPARE(answer.status, status);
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
    };
    for (const auto &file : files) {
        const HttpAnswer answer = m_server.send("GET", file.path);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("Content-Length"), QByteArray::number(file.content.size()));
        QCOMPARE(answer.header("Content-Type"), file.type);
        QCOMPARE(answer.header("Accept-Ranges"), QByteArray("bytes"));
        QVERIFY(answer.body == file.content);
    }
    QVERIFY(m_server.log().contains(QLatin1String("GET /game/files/") + QString::fromLatin1(m_gameDigest) +
                                    QLatin1String(" 200")));
}

void TestDevServer::gameRanges_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first"); // 206: the bytes expected, first to last
    QTest::addColumn<qint64>("last");
    const qint64 size = m_gameFile.size();
    const QByteArray end = QByteArray::number(size);
    QTest::newRow("from 0") << QByteArray("bytes=0-") << 206 << qint64(0) << size - 1;
    QTest::newRow("from the middle") << QByteArray("bytes=70001-") << 206 << qint64(70001) << size - 1;
    QTest::newRow("last byte") << "bytes=" + QByteArray::number(size - 1) + '-' << 206 << size - 1
                               << size - 1;
    QTest::newRow("closed") << QByteArray("bytes=1000-1999") << 206 << qint64(1000) << qint64(1999);
    QTest::newRow("one byte") << QByteArray("bytes=5-5") << 206 << qint64(5) << qint64(5);
    QTest::newRow("end past the size")
        << QByteArray("bytes=199990-999999999") << 206 << qint64(199990) << size - 1;
    QTest::newRow("start at the size") << "bytes=" + end + '-' << 416 << qint64(0) << qint64(-1);
    QTest::newRow("start past the size")
        << "bytes=" + end + "00-" + end + "01" << 416 << qint64(0) << qint64(-1);
    QTest::newRow("start past 64 bits")
        << QByteArray("bytes=99999999999999999999-") << 416 << qint64(0) << qint64(-1);
    QTest::newRow("end before start") << QByteArray("bytes=9-2") << 200 << qint64(0) << size - 1;
    QTest::newRow("two ranges") << QByteArray("bytes=0-1,5-6") << 200 << qint64(0) << size - 1;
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
    const HttpAnswer answer = m_server.send("GET", "/game/files/" + m_gameDigest, {}, {{"Range", range}});
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("Accept-Ranges"), QByteArray("bytes"));
    const QByteArray size = QByteArray::number(m_gameFile.size());
    if (status == 416) {
        QCOMPARE(answer.header("Content-Range"), "bytes */" + size);
        QVERIFY(!answer.body.contains(m_gameFile.left(64)));
        return;
    }
    const QByteArray expected = m_gameFile.mid(first, last - first + 1);
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(expected.size()));
    QCOMPARE(answer.header("Content-Range"), status == 206 ? "bytes " + QByteArray::number(first) + '-' +
                                                                 QByteArray::number(last) + '/' + size
                                                           : QByteArray());
    QCOMPARE(answer.body.size(), expected.size());
    QVERIFY(answer.body == expected);
}

void TestDevServer::refusedGamePaths_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    const QByteArray digest = m_gameDigest;
    QTest::newRow("upper-case digest") << QByteArray("GET") << "/game/files/" + digest.toUpper() << 400;
    QTest::newRow("digest one short") << QByteArray("GET") << "/game/files/" + digest.chopped(1) << 400;
    QTest::newRow("digest one long") << QByteArray("GET") << "/game/files/" + digest + '0' << 400;
    QTest::newRow("not hex") << QByteArray("GET") << "/game/files/" + QByteArray(64, 'g') << 400;
    QTest::newRow("climbing out") << QByteArray("GET") << QByteArray("/game/files/..%2F..%2Fsecret.txt")
                                  << 400;
    QTest::newRow("below a digest") << QByteArray("GET") << "/game/files/" + digest + "%2Fx" << 400;
    QTest::newRow("absent digest") << QByteArray("GET") << "/game/files/" + QByteArray(64, 'a') << 404;
    QTest::newRow("other name") << QByteArray("GET") << QByteArray("/game/version.json") << 404;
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
    if (status == 405)
        QCOMPARE(answer.header("Allow"), QByteArray("GET"));
    QVERIFY(!answer.body.contains("outside the update folder"));
    QVERIFY(!answer.body.contains(m_gameFile.left(64)));
}

// Without --game nothing is served under /game/; a release without a signature has none to give.
void TestDevServer::gameReleaseMissing() {
    DevServerProcess withoutGame;
    QVERIFY2(withoutGame.start(), qPrintable(withoutGame.errorString()));
    for (const QByteArray &path : {QByteArray("/game/manifest.json"), "/game/files/" + m_gameDigest,
                                   QByteArray("/game/files/not-a-digest")})
        QCOMPARE(withoutGame.send("GET", path).status, 404);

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

QTEST_GUILESS_MAIN(TestDevServer)
#include "tst_devserver.moc"
