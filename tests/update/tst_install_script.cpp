// The generated install script run for real by PowerShell 7: a stand-in launcher that exits after a
// moment, a work folder with the new build and an installation folder, then what the script did to
// them and what it logged. The script's text is parsed by PowerShell for Windows-path insertions too.
#include "test_files.h"
#include "update/update_service.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <system_error>

using veltrana::test::readAll;
using veltrana::test::writeFile;
using namespace std::chrono_literals;

namespace {

const QString kPwsh = QStringLiteral(VELTRANA_PWSH);

// The new launcher of the tests: records the folder it was started in, and whether the old launcher
// had exited by then.
const QByteArray kNewLauncher =
    "#!/bin/sh\n"
    "{ pwd; [ -e \"$PWD/old-launcher-exited\" ] && echo after-exit; } > \"$PWD/started.part\"\n"
    "mv \"$PWD/started.part\" \"$PWD/started.txt\"\n";
// The installed launcher: records that it was started again.
const QByteArray kOldLauncher =
    "#!/bin/sh\npwd > \"$PWD/restarted.part\"\nmv \"$PWD/restarted.part\" \"$PWD/restarted.txt\"\n";

// Every file below `folder` with its bytes, links as the text they point to.
QMap<QString, QByteArray> snapshot(const QString &folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (info.isSymLink())
            files.insert(relative, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            files.insert(relative + u'/', QByteArray());
        else
            files.insert(relative, readAll(path));
    }
    return files;
}

QStringList entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class TestInstallScript : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_install; // the installation folder
    QString m_work;    // the work folder with the new build
    QString m_archive;
    QString m_script;
    QString m_log;
    QProcess m_launcher; // the launcher the script waits for

    // Starts a stand-in launcher that lives for `seconds` and then leaves a mark.
    bool startLauncher(int seconds) {
        m_launcher.start(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("sleep %1; : > \"$0/old-launcher-exited\"").arg(seconds),
                          m_install});
        return m_launcher.waitForStarted();
    }
    // Writes `text` as the product does (UTF-8 with a byte-order mark) and runs it as the product's
    // command line would, but for the window style, which PowerShell has only on Windows.
    // With `maxFileSize`, no file PowerShell writes may grow beyond it: a write past it fails as on a
    // full disk. With a `prelude`, that PowerShell text runs first and the script after it, in the same
    // session.
    bool runScript(const QString &text, qint64 maxFileSize = -1, const QString &prelude = {}) {
        if (!writeFile(m_script, "\xef\xbb\xbf" + text.toUtf8()))
            return false;
        QProcess pwsh;
        pwsh.setProcessChannelMode(QProcess::ForwardedChannels);
        QSignalSpy finished(&pwsh, &QProcess::finished);
        QStringList arguments{QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                              QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
                              QStringLiteral("Bypass")};
        if (prelude.isEmpty())
            arguments << QStringLiteral("-File") << m_script;
        else
            arguments << QStringLiteral("-Command")
                      << prelude + QStringLiteral("\n& '%1'").arg(UpdateService::escapePowerShell(m_script));
        if (maxFileSize < 0) {
            pwsh.start(kPwsh, arguments);
        } else {
            // The signal of an oversized write ignored, so that the write fails instead of ending the
            // process.
            pwsh.start(
                QStringLiteral("/bin/sh"),
                QStringList{
                    QStringLiteral("-c"),
                    QStringLiteral(
                        "trap '' XFSZ; DOTNET_EnableWriteXorExecute=0 exec prlimit --fsize=%1 \"$0\" \"$@\"")
                        .arg(maxFileSize),
                    kPwsh} +
                    arguments);
        }
        return finished.wait(120000) && pwsh.exitStatus() == QProcess::NormalExit;
    }
    QString script() const {
        return UpdateService::makeInstallScript(QStringLiteral("veltrana_launcher.exe"),
                                                QStringLiteral("2.0.0"), m_launcher.processId(), m_work,
                                                m_install, QLatin1Char('/'));
    }
    // The log's messages, after checking that every line has the "[yyyy-MM-ddTHH:mm:ss] " stamp.
    QStringList logMessages(const QString &log = {}) {
        QStringList messages;
        static const QRegularExpression stamped(
            QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] (.*)$)"));
        for (const QString &line :
             QString::fromUtf8(readAll(log.isEmpty() ? m_log : log)).split(u'\n', Qt::SkipEmptyParts)) {
            const auto match = stamped.match(line.trimmed());
            messages.append(match.hasMatch() ? match.captured(1) : QStringLiteral("unstamped: ") + line);
        }
        return messages;
    }

    // The installation below a folder named `name`, the new build in its work folder, the archive, and
    // the note that the launcher leaves for the script before it starts it.
    void prepare(const QString &name = QStringLiteral("Player's ’Veltrana’ Launcher")) {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_install = m_dir->filePath(QStringLiteral("Игры/") + name);
        m_work = m_install + QStringLiteral("/update/launcher_update_work");
        m_archive = m_install + QStringLiteral("/update/launcher-update.zip");
        m_script = m_install + QStringLiteral("/update/install_update.ps1");
        m_log = m_install + QStringLiteral("/update/updater.log");

        QVERIFY(writeFile(m_install + QStringLiteral("/veltrana_launcher.exe"), kOldLauncher, true));
        QVERIFY(writeFile(m_install + QStringLiteral("/keep.txt"), "not in the archive"));
        QVERIFY(writeFile(m_install + QStringLiteral("/plugins/old.dll"), "old plugin"));
        QVERIFY(writeFile(m_install + QStringLiteral("/plugins/shared.dll"), "old shared"));
        QVERIFY(writeFile(m_archive, "PK archive"));
        QVERIFY(writeFile(m_work + QStringLiteral("/veltrana_launcher.exe"), kNewLauncher, true));
        QVERIFY(writeFile(m_work + QStringLiteral("/plugins/shared.dll"), "new shared"));
        QVERIFY(writeFile(m_work + QStringLiteral("/plugins/sub/deep.dll"), "new deep"));
        QVERIFY(writeFile(m_work + QStringLiteral("/.hidden"), "hidden file"));
        QVERIFY(writeFile(m_work + QStringLiteral("/Лаунчер’s notes.txt"), "notes"));
        QVERIFY(writeFile(m_install + QStringLiteral("/update/install.pending"), "1234"));
    }

private slots:
    void cleanup() {
        m_launcher.kill();
        m_launcher.waitForFinished();
        UpdateService::settings().scriptLauncherExitTimeout = UpdateService::kScriptLauncherExitTimeout;
    }

    // Folder names that PowerShell would read as patterns or as code when given anywhere but literally.
    void installsOnceTheLauncherHasExited_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("apostrophes, typographic quotes") << QStringLiteral("Player's ’Veltrana’ Launcher");
        QTest::newRow("brackets") << QStringLiteral("Games [RU]");
        QTest::newRow("a bracket pattern alone") << QStringLiteral("[x]");
        QTest::newRow("dollar and backtick") << QStringLiteral("a $env:HOME `b $(1)");
        QTest::newRow("Cyrillic and blanks") << QStringLiteral("Мои игры  Вельтрана ");
        QTest::newRow("all of them") << QStringLiteral("Игры [RU] ’$x’ `[a-z]*");
    }
    void installsOnceTheLauncherHasExited() {
        QFETCH(QString, folder);
        prepare(folder);
        QVERIFY(startLauncher(1));
        QVERIFY(runScript(script()));

        QCOMPARE(logMessages(), (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                                             QStringLiteral("Копирование новой версии."),
                                             QStringLiteral("Запуск новой версии."),
                                             QStringLiteral("Обновление успешно завершено.")}));
        QCOMPARE(readAll(m_install + QStringLiteral("/veltrana_launcher.exe")), kNewLauncher);
        QCOMPARE(readAll(m_install + QStringLiteral("/keep.txt")), QByteArray("not in the archive"));
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/old.dll")), QByteArray("old plugin"));
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/shared.dll")), QByteArray("new shared"));
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/sub/deep.dll")), QByteArray("new deep"));
        QCOMPARE(readAll(m_install + QStringLiteral("/.hidden")), QByteArray("hidden file"));
        QCOMPARE(readAll(m_install + QStringLiteral("/Лаунчер’s notes.txt")), QByteArray("notes"));
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/plugins/plugins"))); // merged, not nested
        QCOMPARE(entries(m_install + QStringLiteral("/update")),
                 (QStringList{QStringLiteral("install_update.ps1"), QStringLiteral("updater.log")}));

        // The new launcher was started in the installation folder, after the old one had gone.
        const QString started = m_install + QStringLiteral("/started.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 20000);
        QCOMPARE(QString::fromUtf8(readAll(started)).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{m_install, QStringLiteral("after-exit")}));
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/restarted.txt")));
    }

    // A copy that fails half-way (here: a file larger than the process may write, as on a full disk)
    // puts back every file it replaced, removes every file and folder it added, and starts the old
    // launcher again.
    void aFailedCopyPutsTheOldBuildBack() {
        prepare(QStringLiteral("Games [RU] ’x’"));
        // Copied after the others (names in order), larger than the limit below.
        QVERIFY(
            writeFile(m_work + QStringLiteral("/plugins/zz-large.pak"), QByteArray(3 * 1024 * 1024, 'z')));
        QVERIFY(writeFile(m_work + QStringLiteral("/plugins/a-new.dll"), "new"));
        QVERIFY(writeFile(m_install + QStringLiteral("/plugins/zz-large.pak"), "old large"));
        QFile::remove(m_install + QStringLiteral("/update/install.pending"));
        const QMap<QString, QByteArray> before = snapshot(m_install);
        QVERIFY(writeFile(m_install + QStringLiteral("/update/install.pending"), "1234"));
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script(), 1024 * 1024));

        const QStringList messages = logMessages();
        QVERIFY2(messages.size() == 6, qPrintable(messages.join(u'\n')));
        QCOMPARE(messages.first(2), (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                                                 QStringLiteral("Копирование новой версии.")}));
        QVERIFY2(messages[2].startsWith(QStringLiteral("Ошибка обновления: ")), qPrintable(messages[2]));
        QCOMPARE(messages.mid(3), (QStringList{QStringLiteral("Возвращаем прежнюю версию."),
                                               QStringLiteral("Прежняя версия восстановлена."),
                                               QStringLiteral("Запуск прежней версии.")}));

        // The old launcher runs again, in its folder.
        const QString restarted = m_install + QStringLiteral("/restarted.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(restarted), 20000);
        QCOMPARE(QString::fromUtf8(readAll(restarted)).trimmed(), m_install);
        QFile::remove(restarted);
        QFile::remove(m_install + QStringLiteral("/old-launcher-exited"));
        // Byte for byte what was there before; the new build and the archive stay for a later run.
        QMap<QString, QByteArray> after = snapshot(m_install);
        after.remove(QStringLiteral("update/updater.log"));
        after.remove(QStringLiteral("update/install_update.ps1"));
        QMap<QString, QByteArray> expected = before;
        expected.remove(QStringLiteral("update/updater.log"));
        QCOMPARE(after.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(QFileInfo::exists(m_archive));
    }

    void aLauncherThatStaysStopsTheInstall() {
        prepare();
        // The script waits 2.5 s instead of 45, and says so.
        UpdateService::settings().scriptLauncherExitTimeout = 2500ms;
        QVERIFY(startLauncher(60));
        QVERIFY(runScript(script()));

        QCOMPARE(logMessages(),
                 (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                              QStringLiteral("Ошибка обновления: Лаунчер не завершился за 2.5 секунды.")}));
        QCOMPARE(readAll(m_install + QStringLiteral("/veltrana_launcher.exe")), kOldLauncher);
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/shared.dll")), QByteArray("old shared"));
        QVERIFY(QFileInfo::exists(m_work + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(QFileInfo::exists(m_archive));
        QCOMPARE(m_launcher.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/restarted.txt"))); // it never stopped
    }

    // The launcher gave up waiting for the script (the note is gone) and went on: a script that starts
    // late leaves everything alone.
    void aLauncherThatGaveUpIsLeftAlone() {
        prepare();
        QVERIFY(QFile::remove(m_install + QStringLiteral("/update/install.pending")));
        const QMap<QString, QByteArray> before = snapshot(m_install);
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script()));

        QCOMPARE(logMessages(),
                 (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                              QStringLiteral("Ошибка обновления: Лаунчер не дождался начала установки.")}));
        QMap<QString, QByteArray> after = snapshot(m_install);
        after.remove(QStringLiteral("update/updater.log"));
        after.remove(QStringLiteral("update/install_update.ps1"));
        after.remove(QStringLiteral("old-launcher-exited"));
        QMap<QString, QByteArray> expected = before;
        expected.remove(QStringLiteral("update/install_update.ps1"));
        QCOMPARE(after, expected);
    }

    void aWorkFolderWithoutTheLauncherStopsTheInstall() {
        prepare();
        QVERIFY(QFile::remove(m_work + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script()));

        QCOMPARE(logMessages(),
                 (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                              QStringLiteral(
                                  "Ошибка обновления: В распакованном обновлении отсутствует exe лаунчера."),
                              QStringLiteral("Запуск прежней версии.")}));
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/shared.dll")), QByteArray("old shared"));
        QVERIFY(QFileInfo::exists(m_work + QStringLiteral("/plugins/shared.dll")));
        QVERIFY(QFileInfo::exists(m_archive));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_install + QStringLiteral("/restarted.txt")), 20000);
    }

    // An installation this user may not change: the installed launcher, started with administrator rights,
    // has unpacked the new build in the installation's own update folder and runs the script from there,
    // with its notes and its log. The script starts no launcher itself. The restart script, started before
    // as the user from the user's folder, starts the launcher once the install has ended, whatever it ended
    // with, and nothing when the launcher gave its note up.
    void anElevatedInstallLeavesTheStartToTheRestartScript_data() {
        QTest::addColumn<QString>("kind"); // installed, restored or given up
        QTest::newRow("installed") << QStringLiteral("installed");
        QTest::newRow("no launcher in the new build") << QStringLiteral("restored");
        QTest::newRow("the launcher gave up") << QStringLiteral("given up");
    }
    void anElevatedInstallLeavesTheStartToTheRestartScript() {
        QFETCH(QString, kind);
        prepare();
        const QString user = m_dir->filePath(QStringLiteral("Пользователь’s [data]/update"));
        const QString installUpdate = m_install + QStringLiteral("/update");
        const QString runId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        QVERIFY(writeFile(user + QStringLiteral("/install.pending"), runId.toLatin1()));
        // Both launchers also note who started them: the restart script sets a variable that the install
        // script does not have.
        const QByteArray noteStarter =
            "echo \"${VELTRANA_TEST_STARTER:-install script}\" >> \"$PWD/starts.log\"\n";
        QVERIFY(writeFile(m_install + QStringLiteral("/veltrana_launcher.exe"), kOldLauncher + noteStarter,
                          true));
        QVERIFY(
            writeFile(m_work + QStringLiteral("/veltrana_launcher.exe"), kNewLauncher + noteStarter, true));
        if (kind == QLatin1String("restored"))
            QVERIFY(QFile::remove(m_work + QStringLiteral("/veltrana_launcher.exe")));
        if (kind == QLatin1String("given up")) {
            QVERIFY(QFile::remove(user + QStringLiteral("/install.pending")));
            QVERIFY(QFile::remove(installUpdate + QStringLiteral("/install.pending")));
        }

        QVERIFY(startLauncher(1));
        const QString restartScript = user + QStringLiteral("/restart_launcher.ps1");
        QVERIFY(writeFile(restartScript,
                          "\xef\xbb\xbf" + UpdateService::makeRestartScript(
                                               QStringLiteral("veltrana_launcher.exe"), user, installUpdate,
                                               m_install, runId, m_launcher.processId(), QLatin1Char('/'))
                                               .toUtf8()));
        QProcess restarter;
        restarter.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELTRANA_TEST_STARTER"), QStringLiteral("restart script"));
        restarter.setProcessEnvironment(environment);
        restarter.start(kPwsh, {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                                QStringLiteral("-NonInteractive"), QStringLiteral("-File"), restartScript});
        QVERIFY(restarter.waitForStarted());
        QVERIFY(runScript(UpdateService::makeInstallScript(
            QStringLiteral("veltrana_launcher.exe"), QStringLiteral("2.0.0"), m_launcher.processId(), m_work,
            m_install, QLatin1Char('/'), installUpdate, false, runId)));
        // It may have ended already (nothing to wait for), which waitForFinished reports as false.
        QVERIFY(restarter.state() == QProcess::NotRunning || restarter.waitForFinished(30000));

        const QString started = m_install + QStringLiteral("/started.txt");
        const QString restarted = m_install + QStringLiteral("/restarted.txt");
        const QString userLog = user + QStringLiteral("/updater.log");
        if (kind == QLatin1String("installed")) {
            QCOMPARE(logMessages(), (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                                                 QStringLiteral("Копирование новой версии."),
                                                 QStringLiteral("Запуск новой версии."),
                                                 QStringLiteral("Обновление успешно завершено.")}));
            QCOMPARE(logMessages(userLog),
                     QStringList{QStringLiteral("Запуск лаунчера без прав администратора.")});
            QCOMPARE(readAll(m_install + QStringLiteral("/plugins/shared.dll")), QByteArray("new shared"));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 20000);
            QCOMPARE(QString::fromUtf8(readAll(started)).split(u'\n', Qt::SkipEmptyParts),
                     (QStringList{m_install, QStringLiteral("after-exit")}));
            QTest::qWait(500);
            QCOMPARE(readAll(m_install + QStringLiteral("/starts.log")), QByteArray("restart script\n"));
            // The backup and the new build are gone; the notes, the script and the log stay with the
            // installation, and the user's folder keeps the restart script and its log alone.
            QCOMPARE(entries(installUpdate),
                     (QStringList{QStringLiteral("install.ended"), QStringLiteral("install_update.ps1"),
                                  QStringLiteral("updater.log")}));
            QCOMPARE(readAll(installUpdate + QStringLiteral("/install.ended")), runId.toLatin1());
            QCOMPARE(entries(user),
                     (QStringList{QStringLiteral("restart_launcher.ps1"), QStringLiteral("updater.log")}));
        } else if (kind == QLatin1String("restored")) {
            QCOMPARE(logMessages(),
                     (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                                  QStringLiteral("Ошибка обновления: В распакованном обновлении отсутствует "
                                                 "exe лаунчера."),
                                  QStringLiteral("Запуск прежней версии.")}));
            QCOMPARE(logMessages(userLog),
                     QStringList{QStringLiteral("Запуск лаунчера без прав администратора.")});
            QCOMPARE(readAll(m_install + QStringLiteral("/veltrana_launcher.exe")),
                     kOldLauncher + noteStarter);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(restarted), 20000);
            QVERIFY(!QFileInfo::exists(started));
            QTest::qWait(500);
            QCOMPARE(readAll(m_install + QStringLiteral("/starts.log")), QByteArray("restart script\n"));
        } else {
            QCOMPARE(logMessages(),
                     (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                                  QStringLiteral("Ошибка обновления: Лаунчер не дождался начала "
                                                 "установки.")}));
            QCOMPARE(logMessages(userLog),
                     QStringList{QStringLiteral("Установщик не начал работу; лаунчер не перезапускается.")});
            QCOMPARE(readAll(m_install + QStringLiteral("/veltrana_launcher.exe")),
                     kOldLauncher + noteStarter);
            QTest::qWait(1500);
            QVERIFY(!QFileInfo::exists(started));
            QVERIFY(!QFileInfo::exists(restarted));
            QVERIFY(!QFileInfo::exists(installUpdate + QStringLiteral("/install.ended")));
        }
    }

    // A link in the new build is followed only while it stays inside the build: a link to a folder or a
    // file elsewhere is skipped, and nothing of what it points to reaches the installation.
    void linksOutOfTheNewBuildAreSkipped() {
        prepare();
        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/secret.txt"), "not the build's"));
        std::error_code error;
        std::filesystem::create_directory_symlink(
            outside.toStdU16String(), (m_work + QStringLiteral("/plugins/away")).toStdU16String(), error);
        QVERIFY(!error);
        std::filesystem::create_symlink((outside + QStringLiteral("/secret.txt")).toStdU16String(),
                                        (m_work + QStringLiteral("/secret.txt")).toStdU16String(), error);
        QVERIFY(!error);
        std::filesystem::create_symlink(
            "sub/deep.dll", (m_work + QStringLiteral("/plugins/near.dll")).toStdU16String(), error);
        QVERIFY(!error);
        const auto before = snapshot(outside);
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script()));

        const QStringList messages = logMessages();
        QVERIFY2(messages.last() == QStringLiteral("Обновление успешно завершено."),
                 qPrintable(messages.join(u'\n')));
        QCOMPARE(messages.filter(QStringLiteral("Пропущена ссылка за пределы обновления")).size(), 2);
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/plugins/away")));
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/secret.txt")));
        // A link inside the build still brings what it points to.
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/near.dll")), QByteArray("new deep"));
        QCOMPARE(snapshot(outside), before);
    }

    // Links in the new build that lead back to a folder already being copied would make the copy
    // endless; they are skipped, and everything else arrives.
    void linksThatLeadBackAreSkipped() {
        prepare();
        // Relative targets, kept as they are written (QFile::link would make them absolute).
        const auto link = [this](const char *target, const QString &name) {
            std::error_code error;
            std::filesystem::create_directory_symlink(target, (m_work + name).toStdU16String(), error);
            return !error;
        };
        QVERIFY(link(".", QStringLiteral("/plugins/self")));
        QVERIFY(link("..", QStringLiteral("/plugins/sub/up")));
        QVERIFY(link("../../plugins", QStringLiteral("/plugins/sub/sideways")));
        QVERIFY(link("../sub", QStringLiteral("/plugins/sub/again")));
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script()));

        const QStringList messages = logMessages();
        QCOMPARE(messages.first(), QStringLiteral("Ожидание завершения лаунчера."));
        QVERIFY2(messages.last() == QStringLiteral("Обновление успешно завершено."),
                 qPrintable(messages.join(u'\n')));
        QCOMPARE(messages.filter(QStringLiteral("Пропущена ссылка")).size(), 4);
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/sub/deep.dll")), QByteArray("new deep"));
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/plugins/self")));
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/plugins/sub/up")));
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/plugins/sub/sideways")));
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/plugins/sub/again")));
    }

    void theLogIsAppendedAcrossRuns() {
        prepare();
        QVERIFY(writeFile(m_log, "[2024-01-01T00:00:00] an earlier run\n"));
        QVERIFY(QFile::remove(m_work + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script()));
        const QStringList messages = logMessages();
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.first(), QStringLiteral("an earlier run"));
    }

    // The install script and the restart script log to the same file, at times at the same moment: every
    // line of each arrives whole, and none is lost. Their own logging, taken from the scripts, in three
    // processes that each write many lines at once.
    void linesLoggedAtTheSameMomentStayWhole() {
        prepare();
        const auto logFunction = [](const QString &scriptText) {
            const qsizetype start = scriptText.indexOf(QStringLiteral("function Write-UpdateLog"));
            const qsizetype end = scriptText.indexOf(QStringLiteral("\n}\n"), start);
            return start >= 0 && end > start ? scriptText.mid(start, end + 3 - start) : QString();
        };
        const QString user = m_dir->filePath(QStringLiteral("user"));
        const QStringList functions{
            logFunction(script()),
            logFunction(UpdateService::makeRestartScript(
                QStringLiteral("veltrana_launcher.exe"), user, m_install + QStringLiteral("/update"),
                m_install, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), 1, QLatin1Char('/')))};
        constexpr int kLines = 150;
        QList<std::shared_ptr<QProcess>> writers;
        for (int writer = 0; writer < 3; ++writer) {
            const QString &function = functions[writer % 2];
            QVERIFY(!function.isEmpty());
            const QString path = m_dir->filePath(QStringLiteral("writer%1.ps1").arg(writer));
            // The log's path comes in the environment: PowerShell reads quotes of several kinds in it.
            const QString text = QStringLiteral("$ErrorActionPreference = 'Stop'\n"
                                                "$logPath = $env:VELTRANA_TEST_LOG\n%1\n"
                                                "for ($i = 0; $i -lt %2; $i++) {\n"
                                                "  Write-UpdateLog \"Пишущий %3: строка $i из многих.\"\n}\n")
                                     .arg(function)
                                     .arg(kLines)
                                     .arg(writer);
            QVERIFY(writeFile(path, "\xef\xbb\xbf" + text.toUtf8()));
            auto pwsh = std::make_shared<QProcess>();
            pwsh->setProcessChannelMode(QProcess::ForwardedChannels);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VELTRANA_TEST_LOG"), m_log);
            pwsh->setProcessEnvironment(environment);
            pwsh->start(kPwsh, {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                                QStringLiteral("-NonInteractive"), QStringLiteral("-File"), path});
            writers.append(pwsh);
        }
        for (const auto &pwsh : writers) {
            QVERIFY(pwsh->waitForFinished(60000));
            QCOMPARE(pwsh->exitCode(), 0);
        }
        const QStringList messages = logMessages();
        QCOMPARE(messages.size(), 3 * kLines);
        static const QRegularExpression whole(QStringLiteral(R"(^Пишущий [0-2]: строка \d+ из многих\.$)"));
        for (const QString &message : messages)
            QVERIFY2(whole.match(message).hasMatch(), qPrintable(message));
    }

    // The installer's entry in the user's list of installed programs names the version that a finished
    // update installed. PowerShell has no registry here: a stand-in for the two registry commands keeps
    // the entry in a JSON file ("@install" stands for the installation folder).
    void theProgramsEntryNamesTheInstalledVersion_data() {
        QTest::addColumn<QJsonObject>("entry"); // none: the key is missing
        QTest::addColumn<bool>("updates");      // false: the work folder lacks the launcher
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<QString>("logged"); // the line between starting the new build and the last one
        const QJsonObject ours{{"InstallLocation", "@install"}, {"DisplayVersion", "1.0.0"}};
        QJsonObject updated = ours;
        updated.insert(QStringLiteral("DisplayVersion"), QStringLiteral("2.0.0"));
        const QString noted = QStringLiteral("Версия в списке программ: 2.0.0.");
        QTest::newRow("this installation") << ours << true << updated << noted;
        QJsonObject trailing = ours;
        trailing.insert(QStringLiteral("InstallLocation"), QStringLiteral("@install/"));
        QJsonObject trailingUpdated = trailing;
        trailingUpdated.insert(QStringLiteral("DisplayVersion"), QStringLiteral("2.0.0"));
        QTest::newRow("this installation, trailing separator")
            << trailing << true << trailingUpdated << noted;
        QJsonObject other = ours;
        other.insert(QStringLiteral("InstallLocation"), QStringLiteral("/elsewhere/Veltrana"));
        QTest::newRow("another installation") << other << true << other << QString();
        QJsonObject located = ours;
        located.remove(QStringLiteral("InstallLocation"));
        QTest::newRow("no install location") << located << true << located << QString();
        QJsonObject garbled = ours;
        garbled.insert(QStringLiteral("InstallLocation"), QStringLiteral("@install") + QChar(0));
        QTest::newRow("a location that is no path") << garbled << true << garbled << QString();
        QTest::newRow("no entry") << QJsonObject() << true << QJsonObject() << QString();
        QJsonObject locked = ours;
        locked.insert(QStringLiteral("Locked"), true);
        QTest::newRow("entry that cannot be written")
            << locked << true << locked
            << QStringLiteral("Не удалось записать версию в список программ: Отказано в доступе");
        QTest::newRow("update that failed") << ours << false << ours << QString();
    }
    void theProgramsEntryNamesTheInstalledVersion() {
        QFETCH(QJsonObject, entry);
        QFETCH(bool, updates);
        QFETCH(QJsonObject, after);
        QFETCH(QString, logged);
        prepare();
        const auto placed = [this](QJsonObject object) {
            if (object.value(QLatin1String("InstallLocation")).toString().startsWith(u'@'))
                object.insert(QStringLiteral("InstallLocation"),
                              object.value(QLatin1String("InstallLocation"))
                                  .toString()
                                  .replace(QStringLiteral("@install"), m_install));
            return object;
        };
        const QString registry = m_dir->filePath(QStringLiteral("registry.json"));
        if (!entry.isEmpty())
            QVERIFY(writeFile(registry, QJsonDocument(placed(entry)).toJson()));
        if (!updates)
            QVERIFY(QFile::remove(m_work + QStringLiteral("/veltrana_launcher.exe")));
        const QString prelude = QStringLiteral(R"(
$fakeRegistry = '%1'
$fakeKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrana'
function global:Get-ItemProperty {
  [CmdletBinding()] param([string]$LiteralPath)
  if ($LiteralPath -cne $fakeKey -or -not [System.IO.File]::Exists($fakeRegistry)) { throw 'Не найден раздел' }
  return [System.IO.File]::ReadAllText($fakeRegistry) | ConvertFrom-Json
}
function global:Set-ItemProperty {
  [CmdletBinding()] param([string]$LiteralPath, [string]$Name, $Value)
  if ($LiteralPath -cne $fakeKey) { throw 'Не найден раздел' }
  $stored = [System.IO.File]::ReadAllText($fakeRegistry) | ConvertFrom-Json
  if ($stored.Locked) { throw 'Отказано в доступе' }
  $stored | Add-Member -Force -NotePropertyName $Name -NotePropertyValue ([string]$Value)
  [System.IO.File]::WriteAllText($fakeRegistry, (ConvertTo-Json -InputObject $stored))
}
)")
                                    .arg(UpdateService::escapePowerShell(registry));
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script(), -1, prelude));

        QStringList expected{
            QStringLiteral("Ожидание завершения лаунчера."), QStringLiteral("Копирование новой версии."),
            QStringLiteral("Запуск новой версии."), QStringLiteral("Обновление успешно завершено.")};
        if (!logged.isEmpty())
            expected.insert(3, logged);
        const QStringList messages = logMessages();
        if (updates) {
            QCOMPARE(messages, expected);
            QCOMPARE(readAll(m_install + QStringLiteral("/veltrana_launcher.exe")), kNewLauncher);
        } else {
            QVERIFY2(messages.contains(
                         QStringLiteral("Ошибка обновления: В распакованном обновлении отсутствует exe "
                                        "лаунчера.")),
                     qPrintable(messages.join(u'\n')));
        }
        if (entry.isEmpty())
            QVERIFY(!QFileInfo::exists(registry));
        else
            QCOMPARE(QJsonDocument::fromJson(readAll(registry)).object(), placed(after));
    }

    void windowsPathsParse_data() {
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QString>("target");
        QTest::newRow("apostrophe") << QStringLiteral("veltrana_launcher.exe")
                                    << QStringLiteral("D:\\Games\\Player's Launcher");
        QTest::newRow("typographic quotes, Cyrillic")
            << QStringLiteral("лаунчер’s.exe") << QStringLiteral("C:\\Игры\\‘Лаунчер’ ‚x‛");
        QTest::newRow("dollars, backticks, braces, markers")
            << QStringLiteral("a`$b.exe") << QStringLiteral("\\\\nas\\share\\$env:TEMP\\{{PID}}\\\"q\"");
        QTest::newRow("drive root") << QStringLiteral("l.exe") << QStringLiteral("C:\\");
        QTest::newRow("trailing separator, doubled quotes")
            << QStringLiteral("''.exe") << QStringLiteral("E:\\it''s ’’\\");
    }
    void windowsPathsParse() {
        prepare();
        QFETCH(QString, exeName);
        QFETCH(QString, target);
        const QString work = target + (target.endsWith(u'\\') ? QString() : QStringLiteral("\\")) +
                             QStringLiteral("update\\launcher_update_work");
        const QString text =
            UpdateService::makeInstallScript(exeName, QStringLiteral("3.1 'rc'"), 31337, work, target);
        const QString scriptPath = m_dir->filePath(QStringLiteral("parse-me.ps1"));
        const QString probePath = m_dir->filePath(QStringLiteral("parse.ps1"));
        // PowerShell's own parser: the errors, the single-quoted strings and the -Id of Get-Process.
        QVERIFY(writeFile(probePath, R"(
$tokens = $null; $errors = $null
$ast = [System.Management.Automation.Language.Parser]::ParseFile($args[0], [ref]$tokens, [ref]$errors)
$quoted = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.StringConstantExpressionAst] -and
                         $n.StringConstantType -eq 'SingleQuoted' }, $true) | ForEach-Object { $_.Value }
$process = $ast.Find({ param($n) $n -is [System.Management.Automation.Language.CommandAst] -and
                       $n.GetCommandName() -eq 'Get-Process' }, $true)
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
ConvertTo-Json -Compress -InputObject @{ errors = @($errors | ForEach-Object { $_.Message }); quoted = @($quoted);
                                        id = $(if ($process) { $process.CommandElements[2].Value }) }
)"));
        const auto parse = [&](const QString &script) {
            QProcess pwsh;
            if (!writeFile(scriptPath, "\xef\xbb\xbf" + script.toUtf8()))
                return QJsonObject();
            pwsh.start(kPwsh,
                       {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                        QStringLiteral("-NonInteractive"), QStringLiteral("-File"), probePath, scriptPath});
            pwsh.waitForFinished(120000);
            const QByteArray output = pwsh.readAllStandardOutput();
            const QJsonObject parsed = QJsonDocument::fromJson(output).object();
            if (parsed.isEmpty())
                qWarning("%s", (output + pwsh.readAllStandardError()).constData());
            return parsed;
        };
        const QJsonObject parsed = parse(text);
        QVERIFY(!parsed.isEmpty());
        QCOMPARE(parsed.value(QLatin1String("errors")).toArray(), QJsonArray());
        QCOMPARE(parsed.value(QLatin1String("id")).toInt(), 31337);
        const QString update =
            target + (target.endsWith(u'\\') ? QString() : QStringLiteral("\\")) + QStringLiteral("update\\");
        const QStringList expected{
            QStringLiteral("Stop"),
            update + QStringLiteral("updater.log"),
            update.chopped(1),
            work,
            target,
            exeName,
            QStringLiteral("3.1 'rc'"),
            update + QStringLiteral("launcher-update.zip"),
            update + QStringLiteral("launcher_update_backup"),
            QString(), // no run id: the launcher installs without administrator rights
            QStringLiteral("install.pending"),
            QStringLiteral("install.started"),
            QStringLiteral("\\"),
            QStringLiteral("/"),
            QStringLiteral("System.Collections.Generic.HashSet[string]"),
            QStringLiteral("ResolveLinkTarget"),
            QStringLiteral("\\"),
            QStringLiteral("/"),
            QStringLiteral("saved"),
            QStringLiteral("folder"),
            QStringLiteral("file"),
            QStringLiteral("Возвращаем прежнюю версию."),
            QStringLiteral("file"),
            QStringLiteral("folder"),
            QStringLiteral("Прежняя версия восстановлена."),
            QStringLiteral("HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veltrana"),
            QStringLiteral("\\"),
            QStringLiteral("/"),
            QStringLiteral("DisplayVersion"),
            QStringLiteral("Ожидание завершения лаунчера."),
            QStringLiteral("Лаунчер не дождался начала установки."),
            QStringLiteral("Лаунчер не завершился за 45 секунд."),
            QStringLiteral("В распакованном обновлении отсутствует exe лаунчера."),
            QStringLiteral("Копирование новой версии."),
            QStringLiteral("Новая версия exe не скопирована."),
            QStringLiteral("Запуск новой версии."),
            QStringLiteral("Обновление успешно завершено."),
            QStringLiteral("Запуск прежней версии."),
            QStringLiteral("install.ended")};
        QStringList quoted;
        for (const QJsonValue &value : parsed.value(QLatin1String("quoted")).toArray())
            quoted.append(value.toString());
        QCOMPARE(quoted, expected);

        // The restart script, with the user's own update folder.
        const QString user =
            QStringLiteral("C:\\Users\\O'Brien ’{{PID}}’ $x\\AppData\\Local\\VeltranaLauncher\\update");
        const QString installUpdate = target + QStringLiteral("\\update");
        const QString runId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        const QJsonObject restart =
            parse(UpdateService::makeRestartScript(exeName, user, installUpdate, target, runId, 4242));
        QVERIFY(!restart.isEmpty());
        QCOMPARE(restart.value(QLatin1String("errors")).toArray(), QJsonArray());
        QCOMPARE(restart.value(QLatin1String("id")).toInt(), 4242);
        QStringList restartQuoted;
        for (const QJsonValue &value : restart.value(QLatin1String("quoted")).toArray())
            restartQuoted.append(value.toString());
        QCOMPARE(
            restartQuoted,
            (QStringList{QStringLiteral("Stop"), user + QStringLiteral("\\updater.log"), user, installUpdate,
                         target, exeName, runId, QStringLiteral("install.pending"),
                         QStringLiteral("install.ended"),
                         QStringLiteral("Установщик не начал работу; лаунчер не перезапускается."),
                         QStringLiteral("Установщик не завершился за 10 минут; лаунчер не перезапускается."),
                         QStringLiteral("Лаунчер не завершился; он не перезапускается."),
                         QStringLiteral("Запуск лаунчера без прав администратора.")}));
    }
};

QTEST_GUILESS_MAIN(TestInstallScript)
#include "tst_install_script.moc"
