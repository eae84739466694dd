// The whole self-update on this machine: an installed launcher (the update runner, built with this
// build's version) in a temporary installation folder, the development backend serving a newer build
// made by the release tool, and "powershell.exe" on PATH as a shim that runs PowerShell 7. A build with
// an update key gets a release signed with the secret half of its key pair and refuses an unsigned one.
#include "devserver_process.h"
#include "release_tool_command.h"
#include "test_files.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using veltrana::test::DevServerProcess;
using veltrana::test::readAll;
using veltrana::test::writeFile;

namespace {

// The secret key of the build's update key pair; empty when the build has no key.
const QString kSigningKey = QStringLiteral(UPDATE_SIGNING_KEY);

// The release tool's output for `build` into the host folder `out`, signed when `signingKey` is given.
bool release(const QString &build, const QString &version, const QUrl &baseUrl, const QString &out,
             const QString &signingKey) {
    // No Windows installer: the update needs the archive and the manifest alone, and compressing a
    // build of this size into an installer takes most of a minute.
    const QStringList arguments =
        veltrana::test::releaseToolArguments(QStringLiteral(VELTRANA_RELEASE_TOOL), build, version,
                                             baseUrl.toString(), out, signingKey)
        << QStringLiteral("--no-installer");
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("bash"), arguments);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// "powershell.exe" for a folder of shims: runs PowerShell 7 with the same arguments but the window
// style, which it has only on Windows, keeps what it was given, and with `maxFileSize` lets PowerShell
// write no file larger than that (a write past it fails as on a full disk; the .NET runtime's own
// double mapping of code, which goes through a file of that kind, is turned off so it can start).
bool writePowerShellShim(const QString &folder, qint64 maxFileSize = -1) {
    return writeFile(folder + QStringLiteral("/powershell.exe"),
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"${0%/*}/powershell-arguments.txt\"\n"
                     "pwsh='" VELTRANA_PWSH "'\n"
                     "skip=\n"
                     "for a do\n"
                     "  shift\n"
                     "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                     "  if [ \"$a\" = -WindowStyle ]; then skip=1; continue; fi\n"
                     "  set -- \"$@\" \"$a\"\n"
                     "done\n" +
                         (maxFileSize < 0
                              ? QByteArray("exec \"$pwsh\" \"$@\"\n")
                              : "trap '' XFSZ\nDOTNET_EnableWriteXorExecute=0 exec prlimit --fsize=" +
                                    QByteArray::number(maxFileSize) + " \"$pwsh\" \"$@\"\n"),
                     true);
}

// The lines of the update runner's "runner.log" in `folder`.
QStringList runnerLog(const QString &folder) {
    return QString::fromUtf8(readAll(folder + QStringLiteral("/runner.log")))
        .split(u'\n', Qt::SkipEmptyParts);
}

// One scene of the update: a temporary folder with the installed launcher (the update runner) in the
// installation folder `installName`, the folder of the newer build, the development backend serving the
// host folder, and the folder of the "powershell.exe" shim.
struct Scene {
    QTemporaryDir dir;
    QString install;
    QString exe;
    QString build;
    QString host;
    QString shims;
    DevServerProcess server;
    const QString version = QStringLiteral(VELTRANA_VERSION) + QStringLiteral(".1");

    bool prepare(const QString &installName) {
        install = dir.filePath(installName);
        exe = install + QStringLiteral("/veltrana_launcher.exe");
        build = dir.filePath(QStringLiteral("new-build"));
        host = dir.filePath(QStringLiteral("host"));
        shims = dir.filePath(QStringLiteral("bin"));
        return dir.isValid() && QDir().mkpath(install) && QFile::copy(QStringLiteral(UPDATE_RUNNER), exe) &&
               QDir().mkpath(build) && QDir().mkpath(host) &&
               server.start({QStringLiteral("--updates"), host});
    }
    // The newer build released by the release tool into the host folder, signed with `signingKey`.
    bool publish(const QString &signingKey) {
        return release(build, version, server.url("/launcher"), host, signingKey);
    }
    QStringList launcherArguments() {
        return {server.url("/launcher/version.json").toString(),
                DevServerProcess::tlsDir() + QStringLiteral("/ca.pem")};
    }
    // Runs the installed launcher with `arguments` and the shims first on PATH, until it ends.
    bool runLauncher(QProcess &launcher, const QStringList &arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), shims + QStringLiteral(":/usr/bin:/bin"));
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(dir.path());
        launcher.start(exe, arguments);
        return launcher.waitForFinished(120000) && launcher.exitStatus() == QProcess::NormalExit;
    }
};

QString versionsText(const QString &available) {
    return QStringLiteral("Версия лаунчера: ") + QStringLiteral(VELTRANA_VERSION) +
           QStringLiteral("; доступна: ") + available;
}

} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT

    // Every scene but the unsigned one signs its release with the build's key, when the build has one.
    static bool canSign() { return kSigningKey.isEmpty() || QFileInfo::exists(kSigningKey); }

private slots:
    void anInstalledLauncherReplacesItself() {
        if (!canSign())
            QSKIP("the build's update key has no secret half beside it to sign the release with");
        Scene scene;
        QVERIFY2(scene.prepare(QStringLiteral("Установка/Player's Launcher")),
                 qPrintable(scene.server.errorString()));
        const QString &install = scene.install;
        QVERIFY(writeFile(install + QStringLiteral("/plugins/platform.dll"), "old plugin"));
        QVERIFY(writeFile(install + QStringLiteral("/settings-of-the-user.ini"), "kept"));

        // The newer build: a stand-in launcher that records where and how it was started.
        QVERIFY(writeFile(scene.build + QStringLiteral("/veltrana_launcher.exe"),
                          "#!/bin/sh\n{ pwd; echo \"$#\"; } > \"$PWD/started.part\"\n"
                          "mv \"$PWD/started.part\" \"$PWD/started.txt\"\n",
                          true));
        QVERIFY(writeFile(scene.build + QStringLiteral("/plugins/platform.dll"), "new plugin"));
        QVERIFY(writeFile(scene.build + QStringLiteral("/qml/Veltrana/Main.qml"), "new qml"));
        QVERIFY(scene.publish(kSigningKey));
        QCOMPARE(readAll(scene.host + QStringLiteral("/version.json")).contains("\"signature\""),
                 !kSigningKey.isEmpty());
        QVERIFY(writePowerShellShim(scene.shims));

        QProcess launcher;
        QVERIFY(scene.runLauncher(launcher, scene.launcherArguments()));
        const QString output = QString::fromUtf8(launcher.readAllStandardOutput());
        QVERIFY2(launcher.exitCode() == 0, qPrintable(output + launcher.readAllStandardError()));
        QCOMPARE(output.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{versionsText(scene.version), QStringLiteral("Скачиваем обновление…"),
                              QStringLiteral("Распаковываем обновление…"),
                              QStringLiteral("Устанавливаем обновление…"),
                              QStringLiteral("Обновление готово. Перезапускаем лаунчер…")}));

        // The script waits for the launcher to end, copies the new build over it and starts it.
        const QString started = install + QStringLiteral("/started.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 60000);
        QCOMPARE(QString::fromUtf8(readAll(started)), install + QStringLiteral("\n0\n"));
        QCOMPARE(readAll(install + QStringLiteral("/plugins/platform.dll")), QByteArray("new plugin"));
        QCOMPARE(readAll(install + QStringLiteral("/qml/Veltrana/Main.qml")), QByteArray("new qml"));
        QCOMPARE(readAll(install + QStringLiteral("/version.txt")), (scene.version + u'\n').toUtf8());
        QCOMPARE(readAll(install + QStringLiteral("/settings-of-the-user.ini")), QByteArray("kept"));
        QCOMPARE(readAll(scene.exe), readAll(scene.build + QStringLiteral("/veltrana_launcher.exe")));

        const QString update = install + QStringLiteral("/update");
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(update).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{QStringLiteral("install_update.ps1"), QStringLiteral("updater.log")}), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            readAll(update + QStringLiteral("/updater.log")).contains("Обновление успешно завершено."),
            20000);
        static const QRegularExpression stamp(
            QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] "));
        QStringList messages;
        for (QString line : QString::fromUtf8(readAll(update + QStringLiteral("/updater.log")))
                                .split(u'\n', Qt::SkipEmptyParts)) {
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            messages.append(line.remove(stamp));
        }
        QCOMPARE(messages, (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                                        QStringLiteral("Копирование новой версии."),
                                        QStringLiteral("Запуск новой версии."),
                                        QStringLiteral("Обновление успешно завершено.")}));

        QCOMPARE(
            QString::fromUtf8(readAll(scene.shims + QStringLiteral("/powershell-arguments.txt")))
                .split(u'\n', Qt::SkipEmptyParts),
            (QStringList{QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                         QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
                         QStringLiteral("Bypass"), QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
                         QStringLiteral("-File"), update + QStringLiteral("/install_update.ps1")}));
        const QString log = scene.server.log();
        QVERIFY2(
            log.contains(QStringLiteral("/launcher/version.json")) &&
                log.contains(QStringLiteral("/launcher/launcher-") + scene.version + QStringLiteral(".zip")),
            qPrintable(log));
    }

    // A launcher built with an update key takes nothing from a release its key did not sign: it stops
    // at the manifest, downloads nothing and keeps running.
    void anUnsignedReleaseIsRefused() {
        if (kSigningKey.isEmpty())
            QSKIP("this build has no update key, so it installs unsigned releases");
        Scene scene;
        QVERIFY2(scene.prepare(QStringLiteral("install")), qPrintable(scene.server.errorString()));
        QVERIFY(writeFile(scene.build + QStringLiteral("/veltrana_launcher.exe"), "#!/bin/sh\n", true));
        QVERIFY(scene.publish({}));

        QProcess launcher;
        QVERIFY(scene.runLauncher(launcher, scene.launcherArguments()));
        const QStringList output =
            QString::fromUtf8(launcher.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(launcher.exitCode(), 1); // nothing to install: start-up goes on
        QCOMPARE(output.size(), 2);
        QCOMPARE(output[0], versionsText(scene.version));
        QVERIFY2(output[1].startsWith(QStringLiteral("Не удалось обновить лаунчер: ")) &&
                     output[1].contains(QStringLiteral("подпис")),
                 qPrintable(output[1]));
        QCOMPARE(QDir(scene.install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("runner.log"), QStringLiteral("veltrana_launcher.exe")}));
        QTRY_VERIFY_WITH_TIMEOUT(scene.server.log().contains(QStringLiteral("/launcher/version.json")),
                                 10000);
        QVERIFY2(!scene.server.log().contains(QStringLiteral("/launcher/launcher-")),
                 qPrintable(scene.server.log()));
    }

    // The install fails half-way (PowerShell may write no file larger than 1 MiB, as on a full disk):
    // the installation is left byte for byte as it was and the old launcher is started again.
    void aFailedInstallLeavesTheOldBuildRunning() {
        if (!canSign())
            QSKIP("the build's update key has no secret half beside it to sign the release with");
        Scene scene;
        QVERIFY2(scene.prepare(QStringLiteral("Games [RU]/Player's Launcher")),
                 qPrintable(scene.server.errorString()));
        const QString &install = scene.install;
        QVERIFY(writeFile(install + QStringLiteral("/plugins/platform.dll"), "old plugin"));
        QVERIFY(writeFile(install + QStringLiteral("/resources/zz-large.pak"), "old resources"));
        const QByteArray oldLauncher = readAll(scene.exe);

        QVERIFY(writeFile(scene.build + QStringLiteral("/veltrana_launcher.exe"),
                          "#!/bin/sh\n: > \"$PWD/new.txt\"\n", true));
        QVERIFY(writeFile(scene.build + QStringLiteral("/plugins/platform.dll"), "new plugin"));
        QVERIFY(writeFile(scene.build + QStringLiteral("/plugins/new.dll"), "new"));
        QVERIFY(writeFile(scene.build + QStringLiteral("/resources/zz-large.pak"),
                          QByteArray(3 * 1024 * 1024, 'r')));
        QVERIFY(scene.publish(kSigningKey));
        QVERIFY(writePowerShellShim(scene.shims, 1024 * 1024));

        QProcess launcher;
        QVERIFY(scene.runLauncher(launcher, scene.launcherArguments()));
        QVERIFY2(launcher.exitCode() == 0, launcher.readAllStandardOutput()); // the script took over

        // The script restarts the old launcher, which finds no arguments and only records that.
        QTRY_COMPARE_WITH_TIMEOUT(
            runnerLog(install),
            (QStringList{QStringLiteral("started"), QStringLiteral("restart"), QStringLiteral("started")}),
            60000);
        const QString log = QString::fromUtf8(readAll(install + QStringLiteral("/update/updater.log")));
        QVERIFY2(log.contains(QStringLiteral("] Ошибка обновления: ")) &&
                     log.contains(QStringLiteral("] Прежняя версия восстановлена.")) &&
                     log.contains(QStringLiteral("] Запуск прежней версии.")) &&
                     !log.contains(QStringLiteral("Запуск новой версии.")),
                 qPrintable(log));
        QCOMPARE(readAll(scene.exe), oldLauncher);
        QCOMPARE(readAll(install + QStringLiteral("/plugins/platform.dll")), QByteArray("old plugin"));
        QCOMPARE(readAll(install + QStringLiteral("/resources/zz-large.pak")), QByteArray("old resources"));
        QCOMPARE(QDir(install + QStringLiteral("/plugins")).entryList(QDir::Files),
                 QStringList{QStringLiteral("platform.dll")});
        QVERIFY(!QFileInfo::exists(install + QStringLiteral("/version.txt")));
        QVERIFY(!QFileInfo::exists(install + QStringLiteral("/new.txt")));
    }

    // A release whose build keeps reporting the older version would be installed at every start. Here
    // the launcher brings itself up to date with a copy of itself released as a newer version: it is
    // installed twice, and the third start goes on with the installed build.
    void aReleaseThatDoesNotChangeTheVersionIsTriedTwice() {
        if (!canSign())
            QSKIP("the build's update key has no secret half beside it to sign the release with");
        Scene scene;
        QVERIFY2(scene.prepare(QStringLiteral("install")), qPrintable(scene.server.errorString()));
        QVERIFY(QFile::copy(QStringLiteral(UPDATE_RUNNER),
                            scene.build + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(scene.publish(kSigningKey));
        QVERIFY(writePowerShellShim(scene.shims));
        // What the restarted launcher runs with (the script starts it without arguments).
        const QByteArray arguments = scene.launcherArguments().join(u'\n').toUtf8() + '\n';
        QVERIFY(writeFile(scene.install + QStringLiteral("/update_runner.args"), arguments));
        QVERIFY(writeFile(scene.build + QStringLiteral("/update_runner.args"), arguments));

        QProcess launcher;
        QVERIFY(scene.runLauncher(launcher, {}));

        QTRY_VERIFY_WITH_TIMEOUT(runnerLog(scene.install).contains(QStringLiteral("start-up")), 120000);
        QCOMPARE(
            runnerLog(scene.install),
            (QStringList{QStringLiteral("started"), QStringLiteral("restart"), QStringLiteral("started"),
                         QStringLiteral("restart"), QStringLiteral("started"), QStringLiteral("start-up")}));
        // The script starts the new build before it clears up and logs its success, so the last start
        // can be under way before the second script's last line is written.
        const QString updaterLog = scene.install + QStringLiteral("/update/updater.log");
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromUtf8(readAll(updaterLog)).count(QStringLiteral("Обновление успешно завершено.")), 2,
            60000);
        QCOMPARE(scene.server.log().count(QStringLiteral("/launcher/launcher-") + scene.version +
                                          QStringLiteral(".zip")),
                 2);
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_self_update.moc"
