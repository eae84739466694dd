// The development backend end to end: the real veltrana-devserver process, over HTTPS, with a plain
// network client that trusts only the test CA.

#include "devserver_process.h"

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

using veltrana::test::DevServerProcess;
using veltrana::test::HttpAnswer;

namespace {

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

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
    return server.send("GET", "/api/auth/validate-token", {}, {{"Authorization", "Bearer " + token.toUtf8()}});
}

QString message(const HttpAnswer &answer) { return answer.json().object().value(QLatin1String("message")).toString(); }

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

private:
    QTemporaryDir m_files;
    QByteArray m_manifest;
    QByteArray m_archive;
    QString m_takenEmail = uniqueEmail(); // registered by initTestCase
    DevServerProcess m_server;
};

void TestDevServer::initTestCase() {
    QVERIFY(m_files.isValid());
    QVERIFY(QDir(m_files.path()).mkdir(QStringLiteral("updates")));
    m_manifest = R"({"version":"1.0.1","url":"https://127.0.0.1/launcher/veltrana-1.0.1.zip"})";
    m_archive.resize(300 * 1000 + 7);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(m_archive.data()), m_archive.size() / 4);
    const std::pair<QString, QByteArray> files[] = {
        {QStringLiteral("updates/version.json"), m_manifest},
        {QStringLiteral("updates/veltrana-1.0.1.zip"), m_archive},
        {QStringLiteral("updates/.hidden"), "hidden"},
        {QStringLiteral("secret.txt"), "outside the update folder"},
    };
    for (const auto &[name, content] : files) {
        QFile file(m_files.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    QVERIFY2(m_server.start({QStringLiteral("--updates"), m_files.filePath(QStringLiteral("updates"))}),
             qPrintable(m_server.errorString()));
    QCOMPARE(m_server.origin().scheme(), QStringLiteral("https"));
    QCOMPARE(m_server.origin().host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(registerAccount(m_server, registration(QStringLiteral("Первый"), m_takenEmail, QStringLiteral("first")))
                 .status,
             201);
}

void TestDevServer::registerThenLoginThenValidate() {
    const QString email = uniqueEmail();
    const QString name = QStringLiteral("Сокол \"Ясный\"");
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const HttpAnswer registered = registerAccount(m_server, registration(name, email, QStringLiteral("пароль 1")));
    QCOMPARE(registered.status, 201);
    QCOMPARE(registered.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject account = registered.json().object();
    QCOMPARE(account.value(QLatin1String("username")).toString(), name);
    const QString expires = account.value(QLatin1String("expires")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")).match(expires).hasMatch(),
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
    QCOMPARE(m_server.send("GET", "/api/auth/validate-token", {}, {{"Authorization", token.toUtf8()}}).status, 401);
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
    QTest::newRow("mismatched confirmation") << "password_confirmation" << QJsonValue(QStringLiteral("secret-2"));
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
    QVERIFY(login(m_server, body.value(QLatin1String("email")).toString(), QStringLiteral("secret-1")).status != 200);
}

void TestDevServer::wrongPairIsRefused() {
    const QString email = uniqueEmail();
    QCOMPARE(registerAccount(m_server, registration(QStringLiteral("Игрок"), email, QStringLiteral("right"))).status,
             201);
    const struct {
        QString email, password;
    } pairs[] = {{email, QStringLiteral("wrong")}, {email, QStringLiteral("Right")}, {uniqueEmail(), QStringLiteral("right")}};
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
    const QDateTime expires =
        QDateTime::fromString(registered.json().object().value(QLatin1String("expires")).toString(), Qt::ISODateWithMs);
    QVERIFY(expires <= QDateTime::currentDateTimeUtc().addSecs(2));

    QCOMPARE(validate(shortLived, token).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(validate(shortLived, token).status, 401, 10000);
    QVERIFY(QDateTime::currentDateTimeUtc() >= expires);
    // Signing in again gives a fresh, live session.
    const HttpAnswer again = login(shortLived, email, QStringLiteral("secret"));
    QCOMPARE(again.status, 200);
    QCOMPARE(validate(shortLived, again.json().object().value(QLatin1String("token")).toString()).status, 200);
}

void TestDevServer::secretsAreNeitherStoredNorLogged() {
    const QString password = QStringLiteral("Tr0ub4dor-%1").arg(QRandomGenerator::global()->generate());
    const QString email = uniqueEmail();
    const HttpAnswer registered = registerAccount(m_server, registration(QStringLiteral("Игрок"), email, password));
    QCOMPARE(registered.status, 201);
    const HttpAnswer signedIn = login(m_server, email, password);
    QCOMPARE(signedIn.status, 200);
    QCOMPARE(validate(m_server, signedIn.json().object().value(QLatin1String("token")).toString()).status, 200);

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

QTEST_GUILESS_MAIN(TestDevServer)
#include "tst_devserver.moc"
