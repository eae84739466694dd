// Installing, updating, checking and repairing the game from a host in the test process that serves a
// signed release the way the update host does: the manifest, its signature and the files by digest,
// with ranges. Some cases run the installer in a child process, to end it half-way or to give it a disk
// that fills up.
#include "game_host.h"
#include "release_fixture.h"
#include "test_files.h"
#include "test_support.h"
#include "tls_test_server.h"

#include "game/download_preferences.h"
#include "game/game_installer.h"
#include "platform/platform.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using veltrana::test::GameHost;
using veltrana::test::pointAt;
using veltrana::test::randomBytes;
using veltrana::test::readAll;
using veltrana::test::sha256;
using veltrana::test::TlsTestServer;
using veltrana::test::writeFile;

namespace {

using Files = veltrana::test::GameFiles;

// Every file under `folder` but the launcher's own, relative, with its content.
Files filesIn(const QString &folder) {
    // Relative path to content, so one comparison with a release finds missing, surplus and
    // altered files alike. Hidden files are included so that a stray dot file is noticed.
    Files files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // The slash belongs to the comparison: without it a game file whose name merely begins
        // like the state folder would be left out too.
        if (!relative.startsWith(game::kStateFolder + u'/'))
            files.insert(relative, readAll(path));
    }
    return files;
}

// --- the child -----------------------------------------------------------------------------------
//   tst_game_install --child MANIFEST_URL PUBLIC_KEY_HEX FOLDER [DISK_LIMIT]
// Installs with one connection, then prints the phase and the message.
int child(const QStringList &args) {
    if (args.size() > 4) {
        const auto bytes = rlim_t(args[4].toLongLong());
        rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
    }
    const QUrl url(args.value(1));
    auto &settings = GameInstaller::settings();
    settings.manifestUrl = url;
    settings.publicKey = QByteArray::fromHex(args.value(2).toLatin1());
    settings.rootPublicKey.clear(); // the host signs with its key alone
    settings.installFolder = args.value(3);
    settings.connections = 1;
    settings.freeSpaceMargin = 0;
    TlsTestServer::trustOnly({url.adjusted(QUrl::RemovePath)});
    GameInstaller installer;
    QCoro::waitFor(installer.install());
    QTextStream(stdout) << QMetaEnum::fromType<GameInstaller::Phase>().valueToKey(int(installer.phase()))
                        << '\n'
                        << installer.message() << '\n';
    return 0;
}

} // namespace

class TestGameInstall : public QObject {
    Q_OBJECT

    GameHost m_host;
    std::unique_ptr<QTemporaryDir> m_dir;
    // A folder inside the temporary one and not that one itself, so a file written beside the
    // installation can be seen. It is not created here.
    QString m_folder;

    // Starts this same program again with "--child". The process belongs to the test object and is
    // not waited for here: the child needs answers from the host in this process while it works.
    QProcess *startChild(const QStringList &extra = {}) {
        auto *process = new QProcess(this);
        process->start(QCoreApplication::applicationFilePath(),
                       QStringList{QStringLiteral("--child"), m_host.manifestUrl().toString(),
                                   QString::fromLatin1(m_host.publicKey.toHex()), m_folder} +
                           extra);
        return process;
    }

private slots:
    void initTestCase() { QVERIFY(m_host.start()); }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->filePath(QStringLiteral("Veltrana"));
        m_host.store.clear();
        m_host.tampered.clear();
        m_host.pieceSize = 0;
        m_host.validSeconds = 30 * 24 * 3600;
        m_host.rootPublicKey.clear();
        m_host.certificate = {};
        pointAt(m_host, m_folder);
    }

    // Paths the manifest may give, and those that would land outside the install folder or that
    // Windows reads as something else.
    void manifestPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("plain") << "Kestrune.exe" << true;
        QTest::newRow("nested, Cyrillic") << "data/карты/остров.map" << true;
        QTest::newRow("dots inside") << "data/a..b.pak" << true;
        QTest::newRow("parent") << "../evil.exe" << false;
        QTest::newRow("parent inside") << "data/../../evil.exe" << false;
        QTest::newRow("current") << "./Kestrune.exe" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("drive") << "C:/Windows/evil.dll" << false;
        QTest::newRow("backslash") << "data\\..\\..\\evil.exe" << false;
        QTest::newRow("UNC") << "//server/share/evil.exe" << false;
        QTest::newRow("device") << "data/CON.txt" << false;
        QTest::newRow("device COM1") << "com1" << false;
        QTest::newRow("device COM0") << "COM0" << false;
        QTest::newRow("device LPT0, extension") << "data/lpt0.txt" << false;
        QTest::newRow("device COM, superscript") << QStringLiteral("COM¹") << false;
        QTest::newRow("short name") << "KESTRU~1.EXE" << false;
        QTest::newRow("short name, folder") << "DATA~12/x.pak" << false;
        QTest::newRow("short name, no extension") << "game~3" << false;
        QTest::newRow("tilde, no short name") << "save~old.dat" << true;
        QTest::newRow("tilde and digits, no short name") << "a~1x.dat" << true;
        QTest::newRow("trailing dot") << "data." << false;
        QTest::newRow("trailing blank") << "data /x" << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
        QTest::newRow("stream") << "Kestrune.exe:evil" << false;
        QTest::newRow("empty segment") << "data//x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("launcher's folder") << ".veltrana/installed.json" << false;
        QTest::newRow("launcher's folder, other case") << ".VelTrana/downloads/x.part" << false;
        QTest::newRow("a folder so named deeper") << "data/.veltrana" << true;
    }
    void manifestPaths() {
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        QCOMPARE(bool(game::checkedPath(path)), allowed);
    }

    // The manifest as a whole: a file named twice (letter case aside), a file where a folder must be,
    // and sizes and digests that are no such thing.
    void malformedManifests_data() {
        QTest::addColumn<QByteArray>("files");
        const QByteArray digest = '"' + QByteArray(64, 'a') + '"';
        QTest::newRow("twice, letter case aside")
            << "[{\"path\":\"a.bin\",\"size\":1,\"sha256\":" + digest +
                   "},{\"path\":\"A.BIN\",\"size\":1,\"sha256\":" + digest + "}]";
        QTest::newRow("twice, letter case beyond ASCII")
            << "[{\"path\":\"\u039f\u0394\u039f\u03a3.txt\",\"size\":1,\"sha256\":" + digest +
                   "},{\"path\":\"\u03bf\u03b4\u03bf\u03c2.txt\",\"size\":1,\"sha256\":" + digest + "}]";
        QTest::newRow("twice, Unicode normalisation")
            << "[{\"path\":\"caf\u00e9/a\",\"size\":1,\"sha256\":" + digest +
                   "},{\"path\":\"cafe\u0301/a\",\"size\":1,\"sha256\":" + digest + "}]";
        QTest::newRow("file where a folder must be")
            << "[{\"path\":\"data\",\"size\":1,\"sha256\":" + digest +
                   "},{\"path\":\"data/x\",\"size\":1,\"sha256\":" + digest + "}]";
        QTest::newRow("negative size") << "[{\"path\":\"a\",\"size\":-1,\"sha256\":" + digest + "}]";
        QTest::newRow("fractional size") << "[{\"path\":\"a\",\"size\":1.5,\"sha256\":" + digest + "}]";
        QTest::newRow("short digest") << QByteArray(R"([{"path":"a","size":1,"sha256":"abcd"}])");
        QTest::newRow("no list") << QByteArray("{}");
    }
    void malformedManifests() {
        QFETCH(QByteArray, files);
        QVERIFY(!game::parseManifest("{\"version\":\"1\",\"files\":" + files + "}"));
    }

    void aFreshInstall() {
        const Files release{{QStringLiteral("Kestrune.exe"), "#!/bin/sh\nexit 0\n"},
                            {QStringLiteral("data/maps/island.map"), randomBytes(300000, 1)},
                            {QStringLiteral("data/empty.txt"), QByteArray()},
                            {QStringLiteral("readme.txt"), "hello"}};
        m_host.publish(QStringLiteral("1.0.0"), release, {QStringLiteral("Kestrune.exe")});
        GameInstaller installer;
        QCoro::waitFor(installer.refresh());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Missing);
        QCOMPARE(installer.playBlockedReason(), QStringLiteral("Игра не установлена"));
        QCOMPARE(installer.bytesToDownload(), qint64(300000 + 17 + 5));

        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);
        QCOMPARE(installer.playBlockedReason(), QString());
        QCOMPARE(filesIn(m_folder), release);
        QVERIFY(QFileInfo(m_folder + QStringLiteral("/Kestrune.exe")).isExecutable());
        QVERIFY(!QFileInfo(m_folder + QStringLiteral("/readme.txt")).isExecutable());
        QCOMPARE(game::loadState(m_folder).version, QStringLiteral("1.0.0"));
        QVERIFY(!QFileInfo::exists(game::downloadsFolder(m_folder)));

        // Looked at again, it is what the manifest says, without hashing anything anew.
        GameInstaller again;
        QCoro::waitFor(again.refresh());
        QVERIFY2(again.phase() == GameInstaller::Phase::Ready, qPrintable(again.message()));
        QCOMPARE(again.installedVersion(), QStringLiteral("1.0.0"));
    }

    // Files of the same content, the executable's copy among them, each arrive: they share one unfinished
    // download, so they are fetched one after another.
    void filesOfTheSameContentAllArrive() {
        const QByteArray shared = randomBytes(200000, 7);
        const Files release{{QStringLiteral("Kestrune.exe"), "#!/bin/sh\nexit 0\n"},
                            {QStringLiteral("bin/Kestrune.exe"), "#!/bin/sh\nexit 0\n"},
                            {QStringLiteral("data/a.pak"), shared},
                            {QStringLiteral("data/b.pak"), shared},
                            {QStringLiteral("data/c/d.pak"), shared}};
        m_host.publish(QStringLiteral("1.0.0"), release, {QStringLiteral("Kestrune.exe")});
        GameInstaller installer;
        QCoro::waitFor(installer.refresh());
        QCoro::waitFor(installer.install());
        QVERIFY2(installer.phase() == GameInstaller::Phase::Ready, qPrintable(installer.message()));
        QCOMPARE(filesIn(m_folder), release);
        QVERIFY(!QFileInfo::exists(game::downloadsFolder(m_folder)));
    }

    // 50 files, of which the next release changes two, drops one and adds one: exactly the changed and
    // the new files are fetched, the dropped one goes, and a file of the player's own stays.
    void anUpdateFetchesOnlyWhatChanged() {
        Files release;
        for (int i = 0; i < 50; ++i)
            release.insert(QStringLiteral("data/pack%1.pak").arg(i, 2, 10, QLatin1Char('0')),
                           randomBytes(1000 + i * 37, quint32(i)));
        m_host.publish(QStringLiteral("1.0.0"), release);
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);
        QVERIFY(writeFile(m_folder + QStringLiteral("/screenshots/mine.png"), "the player's own"));

        Files next = release;
        next[QStringLiteral("data/part07.pak")] = randomBytes(5000, 107);
        next[QStringLiteral("data/part31.pak")] = randomBytes(6000, 131);
        next.remove(QStringLiteral("data/part40.pak"));
        next.insert(QStringLiteral("data/new/part50.pak"), randomBytes(7000, 150));
        m_host.publish(QStringLiteral("1.1.0"), next);
        const qsizetype before = m_host.fetched().size();

        GameInstaller updater;
        QCoro::waitFor(updater.refresh());
        QCOMPARE(updater.phase(), GameInstaller::Phase::Outdated);
        QCOMPARE(updater.bytesToDownload(), qint64(5000 + 6000 + 7000));
        QCoro::waitFor(updater.install());
        QCOMPARE(updater.phase(), GameInstaller::Phase::Ready);
        QStringList fetched = m_host.fetched().mid(before);
        fetched.sort();
        QStringList expected{
            QString::fromLatin1(sha256(next[QStringLiteral("data/part07.pak")]).toHex()),
            QString::fromLatin1(sha256(next[QStringLiteral("data/part31.pak")]).toHex()),
            QString::fromLatin1(sha256(next[QStringLiteral("data/new/part50.pak")]).toHex())};
        expected.sort();
        QCOMPARE(fetched, expected);
        next.insert(QStringLiteral("screenshots/mine.png"), "the player's own");
        QCOMPARE(filesIn(m_folder), next);
        QCOMPARE(game::loadState(m_folder).version, QStringLiteral("1.1.0"));
    }

    // The older release served again after a newer one was installed, a release whose statement has
    // expired, and one whose serial was changed after signing: nothing of them is fetched, the game
    // stays as installed and may be played; the first two say so in one line.
    void staleReleasesInstallNothing_data() {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("reason");
        QTest::newRow("older release again") << "older" << "Сервер прислал старый выпуск игры" << "старый выпуск";
        QTest::newRow("expired") << "expired" << "Обновление игры устарело: срок подписи истёк" << "срок подписи";
        QTest::newRow("serial changed") << "forged" << "" << "подпись выпуска";
    }
    void staleReleasesInstallNothing() {
        QFETCH(QString, served);
        QFETCH(QString, notice);
        QFETCH(QString, reason);
        const Files older{{QStringLiteral("Kestrune.exe"), "#!/bin/sh\nexit 1\n"},
                          {QStringLiteral("data/old.pak"), randomBytes(4000, 1)}};
        m_host.publish(QStringLiteral("1.0.0"), older, {QStringLiteral("Kestrune.exe")});
        // What the host serves of it, to serve again later.
        const QByteArray olderManifest = m_host.manifest;
        const QByteArray olderSignature = m_host.signature;
        const QByteArray olderStatement = m_host.statement;
        const Files newer{{QStringLiteral("Kestrune.exe"), "#!/bin/sh\nexit 0\n"},
                          {QStringLiteral("data/new.pak"), randomBytes(5000, 2)}};
        m_host.publish(QStringLiteral("2.0.0"), newer, {QStringLiteral("Kestrune.exe")});
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);

        if (served == QLatin1String("older")) {
            m_host.manifest = olderManifest;
            m_host.signature = olderSignature;
            m_host.statement = olderStatement;
        } else if (served == QLatin1String("expired")) {
            m_host.validSeconds = -60;
            m_host.publish(QStringLiteral("3.0.0"), older, {QStringLiteral("Kestrune.exe")});
        } else {
            m_host.publish(QStringLiteral("3.0.0"), older, {QStringLiteral("Kestrune.exe")});
            QJsonObject statement = QJsonDocument::fromJson(m_host.statement).object();
            statement.insert(QStringLiteral("serial"), double(m_host.serial + 1));
            m_host.statement = QJsonDocument(statement).toJson();
        }
        const qsizetype fetchedBefore = m_host.fetched().size();
        GameInstaller later; // the next start of the launcher
        QCoro::waitFor(later.refresh());
        QCOMPARE(later.phase(), GameInstaller::Phase::Unavailable);
        QVERIFY2(later.message().contains(reason), qPrintable(later.message()));
        QCOMPARE(later.notice(), notice);
        QCOMPARE(later.playBlockedReason(), QString());
        QCoro::waitFor(later.install());
        QCOMPARE(later.phase(), GameInstaller::Phase::Unavailable);
        QCOMPARE(later.playBlockedReason(), QString());
        QCOMPARE(m_host.fetched().size(), fetchedBefore);
        QCOMPARE(filesIn(m_folder), newer);
        QCOMPARE(game::loadState(m_folder).version, QStringLiteral("2.0.0"));
    }

    // With a root key, the host may change its release key without a new launcher: the root certifies
    // the new key, and the next release installs. The old key, revoked by that newer certificate, signs
    // nothing that is taken any longer.
    void theRootCertifiesANewReleaseKey() {
        const veltrana::test::SigningKey root;
        const QDateTime inAYear = QDateTime::currentDateTimeUtc().addDays(365);
        const qint64 firstCertificate = veltrana::test::nextSerial() + 1000;
        m_host.rootPublicKey = root.publicKey;
        m_host.certificate = veltrana::test::certificateOf(root, m_host.publicKey, firstCertificate, inAYear);
        pointAt(m_host, m_folder);
        const QByteArray oldPublic = m_host.publicKey;
        const QByteArray oldSecret = m_host.secretKey;
        const QJsonObject oldCertificate = m_host.certificate;
        // With the game's executable, so that the game as installed is there to play.
        const Files first{{QStringLiteral("a.bin"), randomBytes(3000, 1)},
                          {QStringLiteral("Kestrune.exe"), "client"}};
        m_host.publish(QStringLiteral("1.0.0"), first);
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QVERIFY2(installer.phase() == GameInstaller::Phase::Ready, qPrintable(installer.message()));

        // The new key, certified; the installer still holds the old one as its own.
        const veltrana::test::SigningKey next;
        m_host.publicKey = next.publicKey;
        m_host.secretKey = next.secretKey;
        m_host.certificate = veltrana::test::certificateOf(root, next.publicKey, firstCertificate + 1, inAYear);
        const Files second{{QStringLiteral("a.bin"), randomBytes(3000, 2)},
                           {QStringLiteral("Kestrune.exe"), "client"}};
        m_host.publish(QStringLiteral("2.0.0"), second);
        GameInstaller updater;
        QCoro::waitFor(updater.install());
        QVERIFY2(updater.phase() == GameInstaller::Phase::Ready, qPrintable(updater.message()));
        QCOMPARE(filesIn(m_folder), second);

        // A release signed with the old key and its certificate, still within its validity.
        m_host.publicKey = oldPublic;
        m_host.secretKey = oldSecret;
        m_host.certificate = oldCertificate;
        m_host.publish(QStringLiteral("3.0.0"), first);
        GameInstaller later;
        QCoro::waitFor(later.install());
        QCOMPARE(later.phase(), GameInstaller::Phase::Unavailable);
        QVERIFY2(later.message().contains(QStringLiteral("ключ выпуска отозван")), qPrintable(later.message()));
        QCOMPARE(filesIn(m_folder), second);
        QCOMPARE(later.playBlockedReason(), QString());
    }

    // A release removes only what the signed release before it put there, as it put it: never a file
    // the unsigned record names alone, nor one the player changed since.
    void onlyWhatASignedReleasePutThereGoes_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("staying"); // of the files the next release does not list
        QTest::newRow("as installed") << "" << QStringList{"mine.txt"};
        QTest::newRow("record names the player's file") << "record" << QStringList{"mine.txt"};
        QTest::newRow("kept manifest edited")
            << "kept" << QStringList{"data/drop.pak", "mine.txt", "settings.cfg"};
        QTest::newRow("player changed a dropped file")
            << "changed" << QStringList{"mine.txt", "settings.cfg"};
    }
    void onlyWhatASignedReleasePutThereGoes() {
        QFETCH(QString, fault);
        QFETCH(QStringList, staying);
        const Files release{{QStringLiteral("Kestrune.exe"), "client"},
                            {QStringLiteral("data/drop.pak"), randomBytes(5000, 51)},
                            {QStringLiteral("settings.cfg"), "volume=5"}};
        m_host.publish(QStringLiteral("1.0.0"), release);
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);
        const QString mine = m_folder + QStringLiteral("/mine.txt");
        QVERIFY(writeFile(mine, "the player's own"));

        const auto manifestEntry = [&](const QString &path) {
            const QByteArray content = readAll(m_folder + u'/' + path);
            return QJsonObject{{QStringLiteral("path"), path},
                               {QStringLiteral("size"), double(content.size())},
                               {QStringLiteral("modified"),
                                double(QFileInfo(m_folder + u'/' + path).lastModified().toMSecsSinceEpoch())},
                               {QStringLiteral("sha256"), QString::fromLatin1(sha256(content).toHex())}};
        };
        if (fault == QLatin1String("record")) {
            QJsonObject record = QJsonDocument::fromJson(readAll(game::stateFilePath(m_folder))).object();
            QJsonArray files = record.value(QLatin1String("files")).toArray();
            files.append(manifestEntry(QStringLiteral("mine.txt")));
            record.insert(QStringLiteral("files"), files);
            QVERIFY(writeFile(game::stateFilePath(m_folder), QJsonDocument(record).toJson()));
            QVERIFY(game::loadState(m_folder).files.contains(QStringLiteral("mine.txt")));
        } else if (fault == QLatin1String("kept")) {
            const QString kept = game::keptManifestPath(m_folder);
            QJsonObject manifest = QJsonDocument::fromJson(readAll(kept)).object();
            QVERIFY(!manifest.isEmpty());
            QJsonArray files = manifest.value(QLatin1String("files")).toArray();
            files.append(manifestEntry(QStringLiteral("mine.txt")));
            manifest.insert(QStringLiteral("files"), files);
            QVERIFY(writeFile(kept, QJsonDocument(manifest).toJson()));
        } else if (fault == QLatin1String("changed")) {
            QVERIFY(writeFile(m_folder + QStringLiteral("/settings.cfg"), "volume=9"));
        }

        m_host.publish(QStringLiteral("1.1.0"), {{QStringLiteral("Kestrune.exe"), "client 1.1"}});
        GameInstaller updater;
        QCoro::waitFor(updater.install());
        QVERIFY2(updater.phase() == GameInstaller::Phase::Ready, qPrintable(updater.message()));
        QStringList left = filesIn(m_folder).keys();
        left.removeAll(QStringLiteral("Kestrune.exe"));
        QCOMPARE(left, staying);
        QCOMPARE(readAll(mine), QByteArray("the player's own"));
        if (fault == QLatin1String("changed"))
            QCOMPARE(readAll(m_folder + QStringLiteral("/settings.cfg")), QByteArray("volume=9"));
        // What the record keeps is what the release lists.
        QCOMPARE(game::loadState(m_folder).files.keys(), QStringList{QStringLiteral("Kestrune.exe")});
    }

    // Before Play the executable is hashed against the release installed, which an outdated folder
    // still has: the older client plays, one put in its place with the same size and time does not.
    void theExecutableIsCheckedAgainstTheInstalledRelease() {
        m_host.publish(QStringLiteral("1.0.0"), {{QStringLiteral("Kestrune.exe"), "client 1.0"},
                                                 {QStringLiteral("data.pak"), "data"}});
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);
        const QString client = m_folder + QStringLiteral("/Kestrune.exe");
        QVERIFY(QCoro::waitFor(installer.checkExecutable(client)));

        m_host.publish(QStringLiteral("1.1.0"), {{QStringLiteral("Kestrune.exe"), "client 1.1"},
                                                 {QStringLiteral("data.pak"), "data"}});
        GameInstaller looker;
        QCoro::waitFor(looker.refresh());
        QCOMPARE(looker.phase(), GameInstaller::Phase::Outdated);
        QVERIFY(QCoro::waitFor(looker.checkExecutable(client)));

        const QDateTime modified = QFileInfo(client).lastModified();
        QFile file(client);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("client 6.6"), 10);
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(looker.phase(), GameInstaller::Phase::Outdated); // size and time tell nothing
        const auto checked = QCoro::waitFor(looker.checkExecutable(client));
        QVERIFY(!checked);
        QCOMPARE(checked.error(), QStringLiteral("Файл игры изменён. Проверьте файлы игры в настройках."));
        // A file the manifest does not list is not the launcher's to judge.
        QVERIFY(QCoro::waitFor(looker.checkExecutable(m_folder + QStringLiteral("/Windows/Kestrune.exe"))));
    }

    // A file damaged in place, with its size and time as they were, is found only by the check, which
    // fetches that file alone.
    void theCheckRepairsADamagedFile() {
        Files release;
        for (int i = 0; i < 6; ++i)
            release.insert(QStringLiteral("file%1.bin").arg(i), randomBytes(20000, quint32(i + 10)));
        m_host.publish(QStringLiteral("2.0.0"), release);
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);

        const QString damaged = m_folder + QStringLiteral("/file3.bin");
        // Read before the damage is done, to be put back afterwards.
        const QDateTime modified = QFileInfo(damaged).lastModified();
        QFile file(damaged);
        // ReadWrite keeps the content. Four bytes are overwritten at offset 100, so the size
        // remains 20000.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(100));
        QVERIFY(file.write("XXXX") == 4);
        // The buffered bytes must be written out before the time is set, or writing them later
        // would change it again and refresh() would notice the damage.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();

        GameInstaller looker;
        QCoro::waitFor(looker.refresh());
        QCOMPARE(looker.phase(), GameInstaller::Phase::Ready); // size and time tell nothing

        // What the check counts as it goes: only the files it hashes, each to its last byte.
        const auto manifest = game::parseManifest(m_host.manifest);
        QVERIFY(manifest);
        // The same counter serves both checks. The first leaves it at zero, so the second one's
        // figures are its own.
        game::CheckProgress progress;
        QVERIFY(
            game::checkFiles(m_folder, *manifest, game::loadState(m_folder), false, 2, nullptr, &progress));
        QCOMPARE(progress.total.load(), 0); // every file known by its size and time
        // The fourth argument is what changes: false accepts a file whose size and time match the
        // recorded state, true hashes each one regardless. All six are then counted, 120000 bytes,
        // the damaged one included.
        QVERIFY(
            game::checkFiles(m_folder, *manifest, game::loadState(m_folder), true, 2, nullptr, &progress));
        QCOMPARE(progress.total.load(), 6 * 20000);
        QCOMPARE(progress.done.load(), 6 * 20000);

        const qsizetype before = m_host.fetched().size();
        // verify() checks and repairs in one go, so the phase is Ready again afterwards; that
        // something was wrong shows only in the message and in what was fetched.
        QCoro::waitFor(looker.verify());
        QCOMPARE(looker.phase(), GameInstaller::Phase::Ready);
        QCOMPARE(looker.message(), QStringLiteral("Исправлено файлов: 1"));
        QCOMPARE(m_host.fetched().mid(before),
                 QStringList{QString::fromLatin1(sha256(release[QStringLiteral("file3.bin")]).toHex())});
        QCOMPARE(filesIn(m_folder), release);

        // With nothing left to repair the message changes, which shows that the first check mended
        // the file on disk and not merely the record of it.
        QCoro::waitFor(looker.verify());
        QCOMPARE(looker.message(), QStringLiteral("Файлы игры в порядке"));
    }

    // What does not hold up is refused, and nothing lands in the install folder or beside it.
    void refusedReleasesWriteNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("phase");
        QTest::newRow("unsigned manifest") << "unsigned"
                                           << "Unavailable";
        QTest::newRow("tampered manifest") << "manifest"
                                           << "Unavailable";
        QTest::newRow("path leading outside") << "outside"
                                              << "Unavailable";
        QTest::newRow("tampered file") << "file"
                                       << "Failed";
    }
    void refusedReleasesWriteNothing() {
        QFETCH(QString, fault);
        QFETCH(QString, phase);
        const Files release{{QStringLiteral("Kestrune.exe"), "client"},
                            {QStringLiteral("data/big.pak"), randomBytes(200000, 5)}};
        QJsonArray extra;
        if (fault == QLatin1String("outside"))
            extra.append(
                QJsonObject{{QStringLiteral("path"), QStringLiteral("../evil.txt")},
                            {QStringLiteral("size"), 4},
                            {QStringLiteral("sha256"), QString::fromLatin1(sha256("evil").toHex())}});
        m_host.publish(QStringLiteral("1.0.0"), release, {}, extra);
        m_host.store.insert(sha256("evil").toHex(), "evil");
        if (fault == QLatin1String("unsigned"))
            m_host.signature.clear();
        if (fault == QLatin1String("manifest"))
            m_host.manifest.replace("200000", "200001");
        if (fault == QLatin1String("file"))
            m_host.tampered.insert(sha256(release[QStringLiteral("data/big.pak")]).toHex());

        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QCOMPARE(QMetaEnum::fromType<GameInstaller::Phase>().valueToKey(int(installer.phase())), phase);
        QVERIFY(!installer.message().isEmpty());
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("evil.txt"))));
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/data/big.pak")));
        if (fault == QLatin1String("file")) {
            QVERIFY2(installer.message().contains(QLatin1String("data/big.pak")),
                     qPrintable(installer.message()));
            QCOMPARE(installer.playBlockedReason(), QStringLiteral("Установка не завершена"));
            // The damaged download is gone; a good one stopped beside it may stay to be continued.
            QVERIFY(!QFileInfo::exists(
                game::downloadPath(m_folder, sha256(release[QStringLiteral("data/big.pak")]))));
        } else {
            QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList());
        }
    }

    // A link planted where the launcher keeps its own things, or where a file the release drops was,
    // leads the installer nowhere: what it points to stays as it was, and the launcher's own folders
    // and files are made anew in the link's place.
    void linksLeadNowhere_data() {
        QTest::addColumn<QString>("link");   // in the install folder; PART: the download of b.bin
        QTest::addColumn<bool>("toFile");    // names a file outside, not the folder
        QTest::addColumn<QString>("action"); // install, cancel (of a failed installation), unlisted
        QTest::newRow("state folder, install") << ".veltrana" << false << "install";
        QTest::newRow("downloads, install") << ".veltrana/downloads" << false << "install";
        QTest::newRow("unfinished download, install") << ".veltrana/downloads/PART" << true << "install";
        QTest::newRow("record, install") << ".veltrana/installed.json" << true << "install";
        QTest::newRow("state folder, cancel") << ".veltrana" << false << "cancel";
        QTest::newRow("downloads, cancel") << ".veltrana/downloads" << false << "cancel";
        QTest::newRow("game folder of a dropped file") << "data" << false << "unlisted";
        QTest::newRow("dropped file") << "data/old.pak" << true << "unlisted";
    }
    void linksLeadNowhere() {
        QFETCH(QString, link);
        QFETCH(bool, toFile);
        QFETCH(QString, action);
        const QByteArray big = randomBytes(100000, 31);
        const Files release{{QStringLiteral("Kestrune.exe"), "client"},
                            {QStringLiteral("data/old.pak"), "old"},
                            {QStringLiteral("b.bin"), big}};
        link.replace(QStringLiteral("PART"),
                     QString::fromLatin1(sha256(big).toHex()) + QStringLiteral(".part"));
        // Outside: a canary, and a file just like the one the release drops.
        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        const Files outsideFiles{{QStringLiteral("canary.txt"), "keep me"},
                                 {QStringLiteral("old.pak"), "old"}};
        for (auto file = outsideFiles.cbegin(); file != outsideFiles.cend(); ++file)
            QVERIFY(writeFile(outside + u'/' + file.key(), file.value()));
        const QString at = m_folder + u'/' + link;
        const auto plant = [&] {
            if (QFileInfo(at).isDir())
                QVERIFY(QDir(at).removeRecursively());
            QFile::remove(at);
            QVERIFY(QDir().mkpath(QFileInfo(at).absolutePath()));
            const QString target = !toFile ? outside
                                   : action == QLatin1String("unlisted")
                                       ? outside + QStringLiteral("/old.pak")
                                       : outside + QStringLiteral("/canary.txt");
            QVERIFY(QFile::link(target, at));
        };
        using veltrana::platform::EntryKind;

        GameInstaller installer;
        if (action == QLatin1String("install")) {
            plant();
            m_host.publish(QStringLiteral("1.0.0"), release);
            QCoro::waitFor(installer.install());
            QVERIFY2(installer.phase() == GameInstaller::Phase::Ready, qPrintable(installer.message()));
            QCOMPARE(filesIn(outside), outsideFiles);
            QCOMPARE(filesIn(m_folder), release);
        } else if (action == QLatin1String("cancel")) {
            m_host.publish(QStringLiteral("1.0.0"), release);
            m_host.tampered.insert(sha256(big).toHex());
            QCoro::waitFor(installer.install());
            QCOMPARE(installer.phase(), GameInstaller::Phase::Failed);
            plant();
            QSignalSpy finished(&installer, &GameInstaller::finished);
            installer.cancel();
            QVERIFY(finished.wait(10000));
            QCOMPARE(filesIn(outside), outsideFiles);
        } else {
            m_host.publish(QStringLiteral("1.0.0"), release);
            QCoro::waitFor(installer.install());
            QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);
            plant();
            Files next = release;
            next.remove(QStringLiteral("data/old.pak"));
            m_host.publish(QStringLiteral("1.1.0"), next);
            GameInstaller updater;
            QCoro::waitFor(updater.install());
            QVERIFY2(updater.phase() == GameInstaller::Phase::Ready, qPrintable(updater.message()));
            QCOMPARE(filesIn(outside), outsideFiles);
        }
        // The launcher's own link gone; one in the game's folders is not the launcher's to remove.
        QCOMPARE(veltrana::platform::entryKind(at) == EntryKind::Link, action == QLatin1String("unlisted"));
    }

    // A second launcher on the same folder says so and leaves the first one's installation alone.
    void oneInstallationAtATime() {
        const QByteArray big = randomBytes(2 * 1024 * 1024, 41);
        const Files release{{QStringLiteral("Kestrune.exe"), "client"}, {QStringLiteral("b.bin"), big}};
        m_host.publish(QStringLiteral("1.0.0"), release);
        m_host.pieceSize = 64 * 1024;
        m_host.pieceDelay = std::chrono::milliseconds(20);

        GameInstaller first;
        first.startInstall();
        const QString unfinished = game::downloadPath(m_folder, sha256(big));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(unfinished).size() > 0, 20000);
        GameInstaller second;
        QCoro::waitFor(second.install());
        QCOMPARE(second.phase(), GameInstaller::Phase::Failed);
        QCOMPARE(second.message(), QStringLiteral("Игру уже устанавливает другой лаунчер"));
        second.cancel(); // nor does it throw the first one's downloads away
        QCOMPARE(second.message(), QStringLiteral("Игру уже устанавливает другой лаунчер"));

        m_host.pieceSize = 0;
        QTRY_COMPARE_WITH_TIMEOUT(first.phase(), GameInstaller::Phase::Ready, 30000);
        QCOMPARE(filesIn(m_folder), release);
        // The lock goes with the installation.
        QCoro::waitFor(second.install());
        QCOMPARE(second.phase(), GameInstaller::Phase::Ready);
    }

    // Paused half-way, the installation continues where it stopped: the unfinished file with a range,
    // the finished ones not again. Cancelled, it throws the unfinished file away.
    void pauseContinuesAndCancelThrowsAway() {
        const QByteArray big = randomBytes(2 * 1024 * 1024, 9);
        const Files release{{QStringLiteral("a.bin"), "small"}, {QStringLiteral("b.bin"), big}};
        m_host.publish(QStringLiteral("1.0.0"), release);
        m_host.pieceSize = 64 * 1024;
        m_host.pieceDelay = std::chrono::milliseconds(20);
        GameInstaller::settings().connections = 1;
        const auto restore = qScopeGuard([] { GameInstaller::settings().connections = 4; });

        GameInstaller installer;
        installer.startInstall();
        const QString unfinished = game::downloadPath(m_folder, sha256(big));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(unfinished).size() >= 256 * 1024, 20000);
        installer.pause();
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), GameInstaller::Phase::Paused, 10000);
        QCOMPARE(installer.playBlockedReason(), QStringLiteral("Установка не завершена"));
        const qint64 kept = QFileInfo(unfinished).size();
        QVERIFY(kept > 0 && kept < big.size());

        m_host.pieceSize = 0;
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);
        QCOMPARE(m_host.rangeAsked(sha256(big).toHex()).isEmpty(), true); // the first request
        QCOMPARE(m_host.fetched().count(QString::fromLatin1(sha256("small").toHex())), 1);
        QCOMPARE(m_host.server.requests().last().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(filesIn(m_folder), release);

        // A new release, cancelled half-way: nothing unfinished stays.
        const QByteArray bigger = randomBytes(2 * 1024 * 1024, 19);
        m_host.publish(QStringLiteral("1.1.0"),
                       {{QStringLiteral("a.bin"), "small"}, {QStringLiteral("b.bin"), bigger}});
        m_host.pieceSize = 64 * 1024;
        GameInstaller updater;
        updater.startInstall();
        const QString nextPart = game::downloadPath(m_folder, sha256(bigger));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(nextPart).size() > 0, 20000);
        updater.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(updater.phase(), GameInstaller::Phase::Outdated, 10000);
        QVERIFY(!QFileInfo::exists(nextPart));
        QCOMPARE(readAll(m_folder + QStringLiteral("/b.bin")), big);
    }

    // While the game runs, a download pauses by itself and continues, where it stopped, once the game
    // has ended. Continued by the player while the game runs, it goes on beside that game, but pauses
    // for the next one.
    void downloadsPauseWhileTheGameRuns() {
        using Phase = GameInstaller::Phase;
        const QByteArray big = randomBytes(2 * 1024 * 1024, 51);
        const Files release{{QStringLiteral("Kestrune.exe"), "client"}, {QStringLiteral("b.bin"), big}};
        m_host.publish(QStringLiteral("1.0.0"), release);
        m_host.pieceSize = 32 * 1024;
        m_host.pieceDelay = std::chrono::milliseconds(20);
        GameInstaller installer;
        installer.startInstall();
        const QString unfinished = game::downloadPath(m_folder, sha256(big));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(unfinished).size() > 0, 20000);

        installer.setGameRunning(true);
        QVERIFY(installer.isGameRunning());
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Paused, 10000);
        QCOMPARE(installer.message(), GameInstaller::kPausedForGame);
        const qint64 kept = QFileInfo(unfinished).size();
        QVERIFY(kept > 0 && kept < big.size());

        installer.setGameRunning(false);
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Downloading, 10000);
        const QByteArray target = "/game/files/" + sha256(big).toHex();
        QTRY_VERIFY_WITH_TIMEOUT(m_host.server.requestsTo(target).size() == 2, 10000);
        QCOMPARE(m_host.server.requestsTo(target).last().header("Range"),
                 "bytes=" + QByteArray::number(kept) + '-');

        installer.setGameRunning(true);
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Paused, 10000);
        installer.startInstall(); // the player's choice: on beside the game
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Downloading, 10000);
        installer.downloadChoicesChanged(); // nor does saving the settings pause it again
        const qint64 continued = QFileInfo(unfinished).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(unfinished).size() > continued + 256 * 1024, 10000);
        QCOMPARE(installer.phase(), Phase::Downloading);

        installer.setGameRunning(false);
        installer.setGameRunning(true); // the next game
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Paused, 10000);
        QCOMPARE(installer.message(), GameInstaller::kPausedForGame);
        m_host.pieceSize = 0;
        installer.setGameRunning(false);
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Ready, 30000);
        QCOMPARE(filesIn(m_folder), release);
    }

    // What the player chose: with the switch off nothing pauses for the game; a download that begins
    // while the game runs waits for its end before it fetches anything; the switch turned off while a
    // download waits for the game lets it go on at once.
    void thePlayersChoiceForTheGame_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("switch off") << "off";
        QTest::newRow("begins while the game runs") << "begins";
        QTest::newRow("switch turned off while paused") << "turned off";
    }
    void thePlayersChoiceForTheGame() {
        using Phase = GameInstaller::Phase;
        QFETCH(QString, when);
        const auto restore = qScopeGuard([] { QVERIFY(DownloadPreferences::save({})); });
        QVERIFY(DownloadPreferences::save({0, when != QLatin1String("off")}));
        const QByteArray big = randomBytes(1024 * 1024, 52);
        const Files release{{QStringLiteral("Kestrune.exe"), "client"}, {QStringLiteral("b.bin"), big}};
        m_host.publish(QStringLiteral("1.0.0"), release);
        m_host.pieceSize = 32 * 1024;
        m_host.pieceDelay = std::chrono::milliseconds(20);
        const qsizetype fetchedBefore = m_host.fetched().size();
        GameInstaller installer;
        installer.setGameRunning(true);
        installer.startInstall();
        if (when == QLatin1String("off")) {
            QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Downloading, 10000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Paused, 10000);
            QCOMPARE(installer.message(), GameInstaller::kPausedForGame);
            QCOMPARE(m_host.fetched().size(), fetchedBefore);
            if (when == QLatin1String("turned off")) {
                QVERIFY(DownloadPreferences::save({0, false}));
                installer.downloadChoicesChanged();
            } else {
                installer.setGameRunning(false);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), Phase::Ready, 30000);
        QCOMPARE(filesIn(m_folder), release);
    }

    // The launcher ended half-way (killed): started again, it fetches neither the finished files nor
    // what it already has.
    void anInstallationCutOffByTheLauncherEndingContinues() {
        const QByteArray big = randomBytes(3 * 1024 * 1024, 21);
        const Files release{{QStringLiteral("a.bin"), "first, finished"},
                            {QStringLiteral("b.bin"), big},
                            {QStringLiteral("c.bin"), "last"}};
        m_host.publish(QStringLiteral("3.0.0"), release);
        m_host.pieceSize = 64 * 1024;
        m_host.pieceDelay = std::chrono::milliseconds(20);

        QProcess *process = startChild();
        const QString unfinished = game::downloadPath(m_folder, sha256(big));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(unfinished).size() >= 512 * 1024, 30000);
        QVERIFY(QFileInfo::exists(m_folder + QStringLiteral("/a.bin")));
        process->kill();
        QVERIFY(process->waitForFinished(10000));
        const qint64 kept = QFileInfo(unfinished).size();
        QVERIFY(kept < big.size());

        m_host.pieceSize = 0;
        const qsizetype before = m_host.server.requests().size();
        GameInstaller installer;
        QCoro::waitFor(installer.refresh());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Paused);
        // How far it got, of the release's whole download: the finished file and what came of the next.
        qint64 whole = 0;
        for (const QByteArray &content : release)
            whole += content.size();
        QCOMPARE(installer.bytesTotal(), whole);
        QCOMPARE(installer.bytesDone(), release.value(QStringLiteral("a.bin")).size() + kept);
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Ready);
        QCOMPARE(filesIn(m_folder), release);
        QStringList fetched;
        QByteArray range;
        for (const auto &request : m_host.server.requests().mid(before))
            if (request.target.startsWith("/game/files/")) {
                fetched.append(QString::fromLatin1(request.target.mid(12)));
                if (request.target.endsWith(sha256(big).toHex()))
                    range = request.header("Range");
            }
        fetched.sort();
        QStringList expected{QString::fromLatin1(sha256(big).toHex()),
                             QString::fromLatin1(sha256("last").toHex())};
        expected.sort();
        QCOMPARE(fetched, expected);
        QVERIFY2(range.startsWith("bytes="), range.constData());
        QVERIFY(range.mid(6, range.size() - 7).toLongLong() >= kept);
    }

    // Too little room for the download fails the installation before anything is fetched, with both
    // sizes written as every size in the launcher is.
    void tooLittleRoomFailsBeforeTheDownload() {
        m_host.publish(QStringLiteral("1.0.0"), {{QStringLiteral("a.bin"), randomBytes(1000, 5)}});
        auto &margin = GameInstaller::settings().freeSpaceMargin;
        const auto restore = qScopeGuard([&margin, kept = margin] { margin = kept; });
        margin = qint64(1) << 60;
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QCOMPARE(installer.phase(), GameInstaller::Phase::Failed);
        const QRegularExpression text(QStringLiteral("^Недостаточно места на диске: нужно 1073741824\\.0 ГБ, "
                                                     "свободно (0 Б|\\d+\\.\\d (Б|КБ|МБ|ГБ))$"));
        QVERIFY2(text.match(installer.message()).hasMatch(), qPrintable(installer.message()));
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/a.bin")));
    }

    // A disk that fills up half-way fails the installation with a word on the disk, and the file that
    // did not fit is not where the game looks for it.
    void aFullDiskFailsCleanly() {
        const Files release{{QStringLiteral("a.bin"), "fits"},
                            {QStringLiteral("b.bin"), randomBytes(3 * 1024 * 1024, 4)}};
        m_host.publish(QStringLiteral("1.0.0"), release);
        // The limit is 1 MiB per file: a.bin with its four bytes fits, b.bin with 3 MiB does not.
        QProcess *process = startChild({QString::number(1024 * 1024)});
        // Polls instead of blocking in waitForFinished(), so events of this process are handled
        // while the child downloads from the host.
        QTRY_VERIFY_WITH_TIMEOUT(process->state() == QProcess::NotRunning, 60000);
        // 0 means that the child printed its report; 3 would mean that the limit could not be set
        // and the test shows nothing.
        QCOMPARE(process->exitCode(), 0);
        const QStringList lines = QString::fromUtf8(process->readAllStandardOutput()).split(u'\n');
        QCOMPARE(lines.value(0), QStringLiteral("Failed"));
        QCOMPARE(lines.value(1), QStringLiteral("Недостаточно места на диске"));
        // The file that did not fit must be missing under its final name, where a truncated one
        // would pass for installed.
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/b.bin")));
        QCOMPARE(readAll(m_folder + QStringLiteral("/a.bin")), QByteArray("fits"));
    }
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Where the serials taken are kept.
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltranaLauncher"));
    const veltrana::test::IsolatedPreferences preferences;
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return child(app.arguments().mid(1));
    TestGameInstall test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_game_install.moc"
