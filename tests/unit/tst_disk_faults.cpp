// The self-update on a disk that fills up. The disk is made "full" for a child process: this program
// runs itself again under RLIMIT_FSIZE (a write past the limit fails with EFBIG, as on a full disk), and
// the test checks what the child reported and what it left on the disk.
#include "test_files.h"
#include "tls_test_server.h"
#include "update_service_probe.h"
#include "zip_fixture.h"


#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using veltrana::test::readAll;
using veltrana::test::TlsTestServer;
using veltrana::test::contentsOf;
using veltrana::test::writeFile;
using veltrana::test::ZipEntry;

namespace {

constexpr qint64 kDiskLimit = 1024 * 1024;

// --- the child -----------------------------------------------------------------------------------

//   tst_disk_faults --child download URL TARGET
//   tst_disk_faults --child update MANIFEST_URL EXECUTABLE
// Prints every stage text, then "result=0" or "result=1".
int child(const QStringList &args) {
    rlimit limit{rlim_t(kDiskLimit), rlim_t(kDiskLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process

    const QUrl url(args.value(2));
    TlsTestServer::trustOnly({url.adjusted(QUrl::RemovePath)});
    QTextStream out(stdout);
    const UpdateService::StageCallback print = [&out](const UpdateStage &stage) {
        out << stage.text << '\n';
        out.flush();
    };
    const UpdateService::ProgressCallback ignore = [](const UpdateProgress &) {};

    bool result = false;
    if (args.value(1) == QLatin1String("download")) {
        result = QCoro::waitFor(UpdateServiceProbe::download(url, args.value(3), print, ignore));
    } else {
        UpdateService::settings().manifestUrl = url;
        UpdateService::settings().executablePath = args.value(3);
        UpdateService::settings().updatePublicKey = {}; // an unsigned release
        QCoro::waitFor(UpdateService::initialize());
        result = QCoro::waitFor(UpdateService::checkAndUpdate(print, ignore));
    }
    out << "result=" << int(result) << '\n';
    return 0;
}

struct ChildRun {
    QStringList stages;
    QString result;
};

// With `shims`, that folder comes first on the child's PATH.
ChildRun runChild(const QStringList &arguments, const QString &shims = {}) {
    QProcess process;
    if (!shims.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), shims + QStringLiteral(":/usr/bin:/bin"));
        process.setProcessEnvironment(environment);
    }
    QSignalSpy finished(&process, &QProcess::finished); // the server answers from this event loop
    process.start(QCoreApplication::applicationFilePath(),
                  QStringList{QStringLiteral("--child")} + arguments);
    ChildRun run;
    if (!finished.wait(60000) || process.exitCode() != 0) {
        qWarning().noquote() << "the child failed:" << process.exitCode() << process.readAllStandardError();
        return run;
    }
    run.stages = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (!run.stages.isEmpty())
        run.result = run.stages.takeLast();
    return run;
}

} // namespace

class TestDiskFaults : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    QByteArray m_bigBody;
    QByteArray m_update;

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        m_bigBody.resize(4 * kDiskLimit);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(m_bigBody.data()), m_bigBody.size() / 4);

        // A small archive (its big entry compresses well) that unpacks to more than the disk holds.
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("update.zip"));
        QVERIFY(veltrana::test::writeZip(zip, {{"veltrana_launcher.exe", "new launcher"},
                                               {"version.txt", "99.0.0\n"},
                                               {"data/big.pak", QByteArray(4 * kDiskLimit, 'x')}}));
        m_update = readAll(zip);
        QVERIFY(m_update.size() < kDiskLimit / 8);

        const QByteArray manifest = "{\"version\":\"99.0.0\",\"url\":\"" +
                                    m_server.url(QStringLiteral("/update.zip")).toEncoded() + "\"}";
        m_server.setHandler([this, manifest](const TlsTestServer::Request &request) {
            TlsTestServer::Reply reply;
            if (request.target == "/big.bin")
                reply.body = m_bigBody;
            else if (request.target == "/update.zip")
                reply.body = m_update;
            else if (request.target == "/version.json")
                return TlsTestServer::json(200, manifest);
            else
                reply.status = 404;
            reply.headers = {{"Content-Type", "application/octet-stream"}};
            return reply;
        });
    }

    // The download fails when the disk fills up, leaves no ".part" and keeps the archive of before.
    void downloadOntoAFullDisk() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("launcher-update.zip"));
        QVERIFY(writeFile(target, "the archive of before"));

        const ChildRun run = runChild(
            {QStringLiteral("download"), m_server.url(QStringLiteral("/big.bin")).toString(), target});
        QCOMPARE(run.result, QStringLiteral("result=0"));
        QCOMPARE(run.stages.size(), 1);
        QVERIFY2(run.stages[0].startsWith(QStringLiteral("Ошибка скачивания: ")), qPrintable(run.stages[0]));
        QCOMPARE(contentsOf(dir.path()), QStringList{QStringLiteral("launcher-update.zip")});
        QCOMPARE(readAll(target), QByteArray("the archive of before"));
    }

    // Unpacking that fills the disk fails the update run; the installation stays as it was and nothing
    // of the archive is left in the work folder.
    void updateRunOntoAFullDisk() {
        QTemporaryDir dir;
        const QString install = dir.filePath(QStringLiteral("Veltrana Launcher"));
        QVERIFY(QDir().mkpath(install + QStringLiteral("/qml")));
        const QString exe = install + QStringLiteral("/veltrana_launcher.exe");
        QVERIFY(writeFile(exe, "installed launcher"));
        QVERIFY(writeFile(install + QStringLiteral("/qml/Main.qml"), "installed qml"));
        // A PowerShell to install with, or nothing would be downloaded; the run never gets to it.
        const QString shims = dir.filePath(QStringLiteral("bin"));
        QVERIFY(writeFile(shims + QStringLiteral("/powershell.exe"), "#!/bin/sh\nexit 1\n", true));

        const ChildRun run = runChild(
            {QStringLiteral("update"), m_server.url(QStringLiteral("/version.json")).toString(), exe}, shims);
        QCOMPARE(run.result, QStringLiteral("result=0"));
        QVERIFY2(run.stages.size() >= 3, qPrintable(run.stages.join(u'\n')));
        QCOMPARE(run.stages.mid(run.stages.size() - 3, 2),
                 (QStringList{QStringLiteral("Скачиваем обновление…"),
                              QStringLiteral("Распаковываем обновление…")}));
        QVERIFY2(run.stages.last().startsWith(QStringLiteral("Не удалось обновить лаунчер: ")),
                 qPrintable(run.stages.last()));

        QCOMPARE(readAll(exe), QByteArray("installed launcher"));
        QCOMPARE(readAll(install + QStringLiteral("/qml/Main.qml")), QByteArray("installed qml"));
        const QString work = install + QStringLiteral("/update/launcher_update_work");
        QCOMPARE(contentsOf(work), QStringList());
        QVERIFY(!QFileInfo::exists(install + QStringLiteral("/update/install_update.ps1")));
    }
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return child(app.arguments().mid(1));
    TestDiskFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_disk_faults.moc"
