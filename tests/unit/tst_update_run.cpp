// The whole update run against a real HTTPS update host in the test process, with an installation in
// a temporary folder and a stand-in "powershell.exe" that records how it was started.
#include "services/https_client.h"
#include "tls_test_server.h"
#include "update_service_probe.h"
#include "zip_fixture.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using veltrana::test::TlsTestServer;
using veltrana::test::writeZip;
using veltrana::test::ZipEntry;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QList<veltrana::test::ZipEntry>)

namespace {

const QString kInstalled = QStringLiteral(VELTRANA_VERSION); // this build has no "+" suffix of its own
const QString kFailed = QStringLiteral("Не удалось обновить лаунчер: ");
const QString kDownloading = QStringLiteral("Скачиваем обновление…");
const QString kUnpacking = QStringLiteral("Распаковываем обновление…");
const QString kInstalling = QStringLiteral("Устанавливаем обновление…");

QString versions(const QString &available) {
    return QStringLiteral("Версия лаунчера: ") + kInstalled + QStringLiteral("; доступна: ") + available;
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Outcome {
    bool started = false;
    QStringList stages;
    QList<UpdateProgress> progress;
};

} // namespace

class TestUpdateRun : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    QByteArray m_path; // the PATH this test found
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_install;    // the installation folder
    QString m_shimFolder; // holds the stand-in powershell.exe
    QString m_manifestVersion;
    QByteArray m_archive;
    int m_archiveStatus = 200;

    QString updateFolder() const { return m_install + QStringLiteral("/update"); }
    QString workFolder() const { return updateFolder() + QStringLiteral("/launcher_update_work"); }

    Outcome run() {
        Outcome outcome;
        outcome.started = QCoro::waitFor(UpdateService::checkAndUpdate(
            [&](const QString &text) { outcome.stages.append(text); },
            [&](const UpdateProgress &progress) { outcome.progress.append(progress); }));
        return outcome;
    }
    bool serveArchive(const QList<ZipEntry> &entries) {
        const QString path = m_dir->filePath(QStringLiteral("served.zip"));
        if (!writeZip(path, entries))
            return false;
        m_archive = readAll(path);
        return true;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        https::trust().certificates = {TlsTestServer::caCertificate()};
        https::trust().origins = {m_server.origin()};
        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/version.json"));
        m_server.setHandler([this](const TlsTestServer::Request &request) {
            if (request.target == "/launcher/version.json") {
                const QJsonObject manifest{
                    {QStringLiteral("version"), m_manifestVersion},
                    {QStringLiteral("url"), m_server.url(QStringLiteral("/files/update.zip")).toString()}};
                return TlsTestServer::json(200, QJsonDocument(manifest).toJson());
            }
            TlsTestServer::Reply reply = TlsTestServer::json(m_archiveStatus, m_archive, "application/zip");
            reply.pieceSize = 32 * 1024;
            return reply;
        });
        m_path = qgetenv("PATH");
    }
    void init() {
        QCoro::waitFor(UpdateService::initialize());
        UpdateService::settings().unpackTimeout = UpdateService::kUnpackTimeout;
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // An installation folder whose name needs care in the script.
        m_install = m_dir->filePath(QStringLiteral("Игры/Player's Launcher"));
        QVERIFY(QDir().mkpath(m_install));
        UpdateService::settings().executablePath = m_install + QStringLiteral("/veltrana_launcher.exe");
        m_manifestVersion = QStringLiteral("1.2");
        m_archiveStatus = 200;
        QVERIFY(serveArchive({{"veltrana_launcher.exe", "MZ new launcher", false, 0755},
                              {"version.txt", "\xef\xbb\xbf"
                                              "1.2.0\r\n"},
                              {"platforms\\qwindows.dll", "dll"}}));

        m_shimFolder = m_dir->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(m_shimFolder));
        QFile shim(m_shimFolder + QStringLiteral("/powershell.exe"));
        QVERIFY(shim.open(QIODevice::WriteOnly));
        shim.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.part\"\n"
            "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args.txt\"\n");
        shim.close();
        QVERIFY(shim.setPermissions(shim.permissions() | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(m_shimFolder) + ":/usr/bin:/bin");
    }
    void cleanup() { qputenv("PATH", m_path); }
    void cleanupTestCase() { UpdateService::settings() = {}; }

    void anUpdateIsUnpackedCheckedAndHandedToTheScript() {
        QVERIFY(QDir().mkpath(workFolder()));
        QVERIFY(
            QFile(workFolder() + QStringLiteral("/left-by-an-earlier-run.dll")).open(QIODevice::WriteOnly));
        const Outcome outcome = run();

        QVERIFY(outcome.started);
        QCOMPARE(outcome.stages,
                 (QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking, kInstalling}));
        QVERIFY(UpdateService::isUpdating());
        QVERIFY(!outcome.progress.isEmpty());
        QCOMPARE(outcome.progress.last().received, m_archive.size());
        QCOMPARE(outcome.progress.last().total, m_archive.size());

        QCOMPARE(readAll(updateFolder() + QStringLiteral("/launcher-update.zip")), m_archive);
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/launcher-update.zip.part")));
        QCOMPARE(QDir(workFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("platforms"), QStringLiteral("veltrana_launcher.exe"),
                              QStringLiteral("version.txt")}));

        const QString scriptPath = updateFolder() + QStringLiteral("/install_update.ps1");
        const QByteArray expectedScript =
            "\xef\xbb\xbf" + UpdateServiceProbe::makeInstallScript(QStringLiteral("veltrana_launcher.exe"),
                                                                   QCoreApplication::applicationPid(),
                                                                   workFolder(), m_install, QDir::separator())
                                 .toUtf8();
        QCOMPARE(readAll(scriptPath), expectedScript);

        const QString args = m_shimFolder + QStringLiteral("/args.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(args), 10000);
        QCOMPARE(QString::fromUtf8(readAll(args)).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                              QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
                              QStringLiteral("Bypass"), QStringLiteral("-WindowStyle"),
                              QStringLiteral("Hidden"), QStringLiteral("-File"), scriptPath}));

        // Until the process ends, every further run is refused at once.
        const Outcome again = run();
        QVERIFY(!again.started);
        QCOMPARE(again.stages, QStringList{QStringLiteral("Обновление уже выполняется…")});
        QVERIFY(UpdateService::isUpdating());
    }

    void noUpdateWritesNothing_data() {
        QTest::addColumn<QString>("available");
        QTest::newRow("the same") << kInstalled;
        QTest::newRow("the same up to trailing zeros") << kInstalled + QStringLiteral(".0.0");
        QTest::newRow("the same but for letters")
            << QStringLiteral("v") + kInstalled + QStringLiteral("-release");
        QTest::newRow("lower") << QStringLiteral("0.9.99");
    }
    void noUpdateWritesNothing() {
        QFETCH(QString, available);
        m_manifestVersion = available;
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages, QStringList{versions(available)});
        QVERIFY(!UpdateService::isUpdating());
        QCOMPARE(QDir(m_install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void failuresAreReportedInOrder_data() {
        QTest::addColumn<QString>("available");
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QStringList>("stages"); // a text ending in "*" is the beginning of one
        const QList<ZipEntry> good{{"veltrana_launcher.exe", "MZ"}, {"version.txt", "1.2"}};
        QTest::newRow("archive version differs")
            << QStringLiteral("1.2")
            << QList<ZipEntry>{{"veltrana_launcher.exe", "MZ"}, {"version.txt", " 1.3\n"}}
            << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                           kFailed + QStringLiteral("Версия архива 1.3 не совпадает с 1.2")};
        QTest::newRow("no launcher in the archive")
            << QStringLiteral("1.2") << QList<ZipEntry>{{"bin/veltrana_launcher.exe", "MZ"}}
            << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                           kFailed + QStringLiteral("В архиве обновления отсутствует veltrana_launcher.exe")};
        QTest::newRow("another executable name")
            << QStringLiteral("1.2") << good << QStringLiteral("launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                           kFailed + QStringLiteral("В архиве обновления отсутствует veltrana_launcher.exe")};
        QTest::newRow("a version part beyond 64 bits")
            << QStringLiteral("99999999999999999999.1") << good << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("99999999999999999999.1")), kFailed + u'*'};
        QTest::newRow("an archive that is no ZIP")
            << QStringLiteral("1.2") << QList<ZipEntry>() << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking, kFailed + u'*'};
    }
    void failuresAreReportedInOrder() {
        QFETCH(QString, available);
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, exeName);
        QFETCH(QStringList, stages);
        m_manifestVersion = available;
        if (entries.isEmpty())
            m_archive = "<html>a login page</html>";
        else
            QVERIFY(serveArchive(entries));
        UpdateService::settings().executablePath = m_install + u'/' + exeName;

        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QVERIFY(!UpdateService::isUpdating());
        QCOMPARE(outcome.stages.size(), stages.size());
        for (qsizetype i = 0; i < stages.size(); ++i) {
            if (stages[i].endsWith(u'*'))
                QVERIFY2(outcome.stages[i].startsWith(stages[i].chopped(1)) &&
                             outcome.stages[i].size() > stages[i].size(),
                         qPrintable(outcome.stages[i]));
            else
                QCOMPARE(outcome.stages[i], stages[i]);
        }
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/install_update.ps1")));
        QVERIFY(!QFileInfo::exists(m_shimFolder + QStringLiteral("/args.txt")));
    }

    void anotherExecutableNameIsWhatTheArchiveMustHold() {
        QVERIFY(serveArchive({{"launcher.exe", "MZ"}}));
        UpdateService::settings().executablePath = m_install + QStringLiteral("/launcher.exe");
        const Outcome outcome = run();
        QVERIFY(outcome.started);
        QVERIFY(readAll(updateFolder() + QStringLiteral("/install_update.ps1"))
                    .contains("$targetExe = Join-Path $target 'launcher.exe'"));
    }

    void manifestAndDownloadFailuresEndTheRun() {
        m_archiveStatus = 404;
        Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages, (QStringList{versions(QStringLiteral("1.2")), kDownloading,
                                              QStringLiteral("Скачивание вернуло HTTP 404")}));
        QVERIFY(!UpdateService::isUpdating());
        QVERIFY(!QFileInfo::exists(workFolder()));

        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/missing.json"));
        outcome = run();
        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/version.json"));
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages, QStringList{QStringLiteral("Манифест обновления вернул HTTP 404")});
        QVERIFY(!UpdateService::isUpdating());
    }

    void unpackingPastItsLimitStopsTheRun() {
        QVERIFY(serveArchive(
            {{"zeros.bin", QByteArray(64 * 1024 * 1024, '\0')}, {"veltrana_launcher.exe", "MZ"}}));
        UpdateService::settings().unpackTimeout = 1ms;
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages,
                 (QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                              QStringLiteral(
                                  "Обновление остановлено по таймауту: Распаковка заняла больше 3 минут")}));
        QVERIFY(!UpdateService::isUpdating());
        // The worker was not stopped: it finishes on its own.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(workFolder() + QStringLiteral("/veltrana_launcher.exe")),
                                 30000);
    }

    void noPowerShellLeavesEverythingForTheNextRun() {
        qputenv("PATH", QFile::encodeName(m_dir->filePath(QStringLiteral("empty"))));
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages.size(), 5);
        QCOMPARE(outcome.stages[3], kInstalling);
        QVERIFY2(outcome.stages[4].startsWith(kFailed) &&
                     outcome.stages[4].contains(QLatin1String("powershell.exe")),
                 qPrintable(outcome.stages[4]));
        QVERIFY(!UpdateService::isUpdating());
        QVERIFY(QFileInfo::exists(updateFolder() + QStringLiteral("/launcher-update.zip")));
        QVERIFY(QFileInfo::exists(workFolder() + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(QFileInfo::exists(updateFolder() + QStringLiteral("/install_update.ps1")));
    }

    void aSecondCallWhileOneRunsIsRefusedAtOnce() {
        QStringList firstStages;
        bool firstDone = false;
        bool firstStarted = false;
        auto first = [&]() -> QCoro::Task<> {
            firstStarted = co_await UpdateService::checkAndUpdate(
                [&](const QString &text) { firstStages.append(text); }, [](const UpdateProgress &) {});
            firstDone = true;
        };
        auto task = first();
        QVERIFY(UpdateService::isUpdating());

        QStringList secondStages;
        const bool second = QCoro::waitFor(UpdateService::checkAndUpdate(
            [&](const QString &text) { secondStages.append(text); }, [](const UpdateProgress &) {}));
        QVERIFY(!second);
        QCOMPARE(secondStages, QStringList{QStringLiteral("Обновление уже выполняется…")});
        QVERIFY(!firstDone);

        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 20000);
        QVERIFY(firstStarted);
        QCOMPARE(firstStages.last(), kInstalling);
    }
};

QTEST_GUILESS_MAIN(TestUpdateRun)
#include "tst_update_run.moc"
