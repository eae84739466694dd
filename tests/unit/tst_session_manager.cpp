#include "account/session_manager.h"
#include "game/install_folder.h"
#include "settings/theme_service.h"
#include "test_support.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using veltrana::test::IsolatedPreferences;

namespace {

// The C library reads TZ again only when tzset is called, so setting the variable alone could
// leave the old zone in use.
void setLocalZone(const char *zone) {
    qputenv("TZ", zone);
    tzset();
}

// The text needs its trailing "Z": without it Qt would read the time in the local zone, which some
// tests change. Text that can't be parsed gives an invalid QDateTime, which setNow checks for.
QDateTime utc(const char *text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// The same path in this system's form (Windows paths are written with "/" elsewhere).
QString nativeForm(QString windowsPath) {
#ifndef Q_OS_WIN
    windowsPath.replace(u'\\', u'/');
#endif
    return windowsPath;
}

} // namespace

class TestSessionManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_appData;
    QString m_file;

    // A failed QVERIFY here marks the test as failed but returns only from this helper. The file
    // is closed when the helper ends, so the content is on disk before SessionManager reads it.
    void writeSession(const QByteArray &content) {
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // A file that can't be opened gives the same empty array as an empty file, so tests check
    // existence separately.
    QByteArray readSession() {
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The instant is captured by value, so SessionManager's clock stands still until the next
    // call. That allows expiry to be tested to the exact millisecond.
    void setNow(const char *instant) {
        const QDateTime now = utc(instant);
        QVERIFY(now.isValid());
        SessionManager::settings().now = [now] { return now; };
    }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
        QCoreApplication::setApplicationName(QStringLiteral("VeltranaLauncher"));
        qputenv("APPDATA", m_appData.path().toUtf8());
        m_file = m_appData.path() + QStringLiteral("/VeltranaLauncher/session.json");
    }
    // Qt Test runs this before each test function and again before each data row, so the rows of a
    // table can't see each other's session file.
    void init() {
        setLocalZone("UTC");
        setNow("2026-06-01T10:00:00.000Z");
        QFile::remove(m_file);
    }

    void applicationFolder() {
        QDir(m_appData.path()).removeRecursively();
        QVERIFY(!SessionManager::loadSession());
        QVERIFY(QFileInfo(m_appData.path() + QStringLiteral("/VeltranaLauncher")).isDir());
        QVERIFY(!QFile::exists(m_file)); // no file is made by reading

        const QByteArray saved = qgetenv("APPDATA");
        qputenv("APPDATA", m_appData.path().toUtf8() + '/'); // a trailing separator gives no second one
        QCOMPARE(*SessionManager::appDirectory(), m_appData.path() + QStringLiteral("/VeltranaLauncher"));
        qputenv("APPDATA", saved);
    }

    void unusableFilesAreDeleted_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("malformed") << QByteArray("{\"token\":");
        QTest::newRow("not UTF-8") << QByteArray("{\"token\":\"\xff\",\"expires\":\"2030-01-01\"}");
        QTest::newRow("no expires") << QByteArray(R"({"token":"a","username":"b"})");
        QTest::newRow("expires null") << QByteArray(R"({"token":"a","expires":null})");
        QTest::newRow("expires a word") << QByteArray(R"({"token":"a","expires":"tomorrow"})");
        QTest::newRow("expires true") << QByteArray(R"({"token":"a","expires":true})");
        QTest::newRow("month 13") << QByteArray(R"({"token":"a","expires":"2030-13-01T00:00:00Z"})");
        QTest::newRow("expired") << QByteArray(R"({"token":"a","expires":"2026-06-01T09:59:59.999Z"})");
        QTest::newRow("expired by a microsecond")
            << QByteArray(R"({"token":"a","expires":"2026-06-01T09:59:59.999999Z"})");
    }
    void unusableFilesAreDeleted() {
        QFETCH(QByteArray, content);
        writeSession(content);
        QVERIFY(!SessionManager::loadSession());
        QVERIFY(!QFile::exists(m_file));
    }

    void currentSessionIsGivenWhole() {
        // Expiry equal to now is still current; members this store never writes are kept.
        writeSession(
            R"({"token":"plain-token","username":"Игрок","expires":"2026-06-01T10:00:00.000Z","x":[1]})");
        const auto session = SessionManager::loadSession();
        QVERIFY(session);
        QCOMPARE(session->value(QLatin1String("token")).toString(), QStringLiteral("plain-token"));
        QCOMPARE(session->value(QLatin1String("x")).toArray().first().toInt(), 1);
        QCOMPARE(*SessionManager::getUsername(), QStringLiteral("Игрок"));
        QCOMPARE(*SessionManager::getToken(), QStringLiteral("plain-token"));
        QVERIFY(QFile::exists(m_file));
    }

    void expiryWithoutZoneIsLocalTime() {
        setLocalZone("Europe/Moscow"); // UTC+3
        writeSession(R"({"token":"t","expires":"2025-07-01T12:00:00"})");
        setNow("2025-07-01T09:00:00.000Z");
        QVERIFY(SessionManager::loadSession());
        setNow("2025-07-01T09:00:00.001Z");
        QVERIFY(!SessionManager::getToken());
        QVERIFY(!QFile::exists(m_file));
    }

    void savedSessionIsSealedCompactAndInUtc() {
        setLocalZone("Europe/Moscow");
        const QDateTime localThree = QDateTime(QDate(2026, 7, 1), QTime(15, 0), Qt::LocalTime);
        const QString token = QStringLiteral("secret-token-0123456789");
        QVERIFY(SessionManager::saveSession(token, QStringLiteral("Игрок \"1\""),
                                                           iso8601::Instant::fromDateTime(localThree)));
        const QByteArray content = readSession();
        QVERIFY(!content.contains(token.toUtf8()));
        QVERIFY(content.startsWith("{\"token\":\""));
        QVERIFY(
            content.endsWith(",\"username\":\"Игрок \\\"1\\\"\",\"expires\":\"2026-07-01T12:00:00.000Z\"}"));
        QCOMPARE(*SessionManager::getToken(), token);

        // A later save replaces the whole file.
        QVERIFY(SessionManager::saveSession(
            QStringLiteral("t2"), QStringLiteral("u"),
            iso8601::Instant{utc("2027-01-01T00:00:00Z").toMSecsSinceEpoch(), 5}));
        QVERIFY(readSession().endsWith(R"("username":"u","expires":"2027-01-01T00:00:00.000005Z"})"));
        QCOMPARE(*SessionManager::getToken(), QStringLiteral("t2"));

        QVERIFY(SessionManager::clearSession());
        QVERIFY(!QFile::exists(m_file));
        QVERIFY(SessionManager::clearSession()); // nothing to delete is no failure
    }

#ifndef Q_OS_WIN
    // The file and its folder are this user's alone, also where an older build left them open to all.
    void sessionIsThisUsersAlone() {
        const QString folder = QFileInfo(m_file).absolutePath();
        writeSession("{}");
        const auto everyoneReads = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(m_file, everyoneReads));
        QVERIFY(QFile::setPermissions(folder, everyoneReads | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                  QFileDevice::ExeOther));
        QVERIFY(SessionManager::saveSession(QStringLiteral("t"), QStringLiteral("u"),
                                            iso8601::Instant{utc("2027-01-01T00:00:00Z").toMSecsSinceEpoch(), 0}));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(m_file).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
        QVERIFY(QFileInfo(m_file).permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(*SessionManager::getToken(), QStringLiteral("t"));
    }
#endif

    void expiredTokenIsNotGiven() {
        QVERIFY(SessionManager::saveSession(QStringLiteral("t"), QStringLiteral("u"),
                                            iso8601::Instant::fromDateTime(utc("2026-06-01T09:00:00Z"))));
        QVERIFY(!SessionManager::getToken());
        QVERIFY(!QFile::exists(m_file));
    }

    void killedSaveNeverLeavesADamagedFile() {
        for (int round = 0; round < 12; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(SESSION_WRITER_CHILD));
            QVERIFY(child.waitForStarted());
            QTRY_VERIFY(child.canReadLine() || child.state() == QProcess::NotRunning);
            QCOMPARE(child.readLine().trimmed(), QByteArray("saving"));
            QTest::qWait(int(QRandomGenerator::global()->bounded(1, 40)));
            child.kill();
            QVERIFY(child.waitForFinished());

            const auto token = SessionManager::getToken();
            QVERIFY2(token && token->startsWith(QLatin1String("token-")), readSession().constData());
        }
    }

    void darkThemeUnlessExactlyLight_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("dark");
        QTest::newRow("absent") << QString() << true;
        QTest::newRow("light") << QStringLiteral("light") << false;
        QTest::newRow("Light") << QStringLiteral("Light") << true;
        QTest::newRow("empty") << QStringLiteral("") << true;
        QTest::newRow("dark") << QStringLiteral("dark") << true;
    }
    void darkThemeUnlessExactlyLight() {
        QFETCH(QString, stored);
        QFETCH(bool, dark);
        IsolatedPreferences preferences;
        preferences.set(ThemeService::kThemeModeKey, stored);
        QCOMPARE(*ThemeService::loadDarkTheme(), dark);
        QVERIFY(ThemeService::saveDarkTheme(!dark));
        QCOMPARE(preferences.get(ThemeService::kThemeModeKey),
                 dark ? QStringLiteral("light") : QStringLiteral("dark"));
    }

    void installFolderIsTakenOverFromTheOlderEntry() {
        IsolatedPreferences preferences;
        preferences.set(InstallFolder::kInstallDirectoryKey, QStringLiteral("   "));
        preferences.set(InstallFolder::kLegacyExePathKey, QStringLiteral("D:\\Games\\Client\\Kestrune.exe"));
        QCOMPARE(**InstallFolder::load(),
                 QStringLiteral("D:\\Games\\Client"));
        QCOMPARE(preferences.get(InstallFolder::kInstallDirectoryKey), QStringLiteral("D:\\Games\\Client"));
        QCOMPARE(preferences.get(InstallFolder::kLegacyExePathKey),
                 QStringLiteral("D:\\Games\\Client\\Kestrune.exe"));

        preferences.set(InstallFolder::kLegacyExePathKey, QStringLiteral("C:\\Kestrune.exe"));
        preferences.set(InstallFolder::kInstallDirectoryKey, QString());
        QCOMPARE(**InstallFolder::load(), QStringLiteral("C:\\"));

        preferences.set(InstallFolder::kInstallDirectoryKey, QString());
        preferences.set(InstallFolder::kLegacyExePathKey, QStringLiteral(" \t"));
        QVERIFY(!*InstallFolder::load());
        QVERIFY(!preferences.contains(InstallFolder::kInstallDirectoryKey));

        QVERIFY(
            InstallFolder::save(QStringLiteral("D:/Games//Client/./")));
        QCOMPARE(preferences.get(InstallFolder::kInstallDirectoryKey),
                 nativeForm(QStringLiteral("D:\\Games\\Client")));
    }

    void gameExecutableIsFound() {
        IsolatedPreferences preferences;
        QTemporaryDir games;
        const QString folder = games.path();
        QVERIFY(QDir(folder).mkpath(QStringLiteral("Windows")));
        auto touch = [](const QString &path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        auto resolve = [] { return InstallFolder::resolveExecutable(); };

        preferences.set(InstallFolder::kInstallDirectoryKey, folder);
        QVERIFY(!*resolve());
        QVERIFY(QDir(folder).mkpath(QStringLiteral("Kestrune.exe"))); // a folder of that name does not count
        QVERIFY(!*resolve());
        touch(folder + QStringLiteral("/Windows/Kestrune.exe"));
        QCOMPARE(**resolve(), folder + QStringLiteral("/Windows/Kestrune.exe"));

        // An older executable path that exists wins, whatever its name.
        touch(folder + QStringLiteral("/old-client.bin"));
        preferences.set(InstallFolder::kLegacyExePathKey, folder + QStringLiteral("/old-client.bin"));
        QCOMPARE(**resolve(), folder + QStringLiteral("/old-client.bin"));
    }

    void brokenPreferenceStoreFailsToTheCaller() {
        IsolatedPreferences preferences;
        QVERIFY(preferences.makeUnusable());
        QVERIFY(!ThemeService::loadDarkTheme());
        QVERIFY(!ThemeService::saveDarkTheme(true));
        QVERIFY(!InstallFolder::load());
        QVERIFY(!InstallFolder::save(QStringLiteral("C:\\x")));
        QVERIFY(!InstallFolder::resolveExecutable());
    }
};

QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_session_manager.moc"
