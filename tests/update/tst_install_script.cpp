// The generated install script run for real by PowerShell 7: a stand-in launcher that exits after a
// moment, a work folder with the new build and an installation folder, then what the script did to
// them and what it logged. The script's text is parsed by PowerShell for Windows-path insertions too.
#include "test_files.h"
#include "update_service_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using veltrana::test::readAll;
using veltrana::test::writeFile;

namespace {

const QString kPwsh = QStringLiteral(VELTRANA_PWSH);

// The new launcher of the tests: records the folder it was started in, and whether the old launcher
// had exited by then.
const QByteArray kNewLauncher =
    "#!/bin/sh\n"
    "{ pwd; [ -e \"$PWD/old-launcher-exited\" ] && echo after-exit; } > \"$PWD/started.part\"\n"
    "mv \"$PWD/started.part\" \"$PWD/started.txt\"\n";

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
    bool runScript(const QString &text) {
        if (!writeFile(m_script, "\xef\xbb\xbf" + text.toUtf8()))
            return false;
        QProcess pwsh;
        pwsh.setProcessChannelMode(QProcess::ForwardedChannels);
        QSignalSpy finished(&pwsh, &QProcess::finished);
        pwsh.start(kPwsh, {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                           QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
                           QStringLiteral("Bypass"), QStringLiteral("-File"), m_script});
        return finished.wait(120000) && pwsh.exitStatus() == QProcess::NormalExit;
    }
    QString script() const {
        return UpdateServiceProbe::makeInstallScript(QStringLiteral("veltrana_launcher.exe"),
                                                     m_launcher.processId(), m_work, m_install,
                                                     QLatin1Char('/'));
    }
    // The log's messages, after checking that every line has the "[yyyy-MM-ddTHH:mm:ss] " stamp.
    QStringList logMessages() {
        QStringList messages;
        static const QRegularExpression stamped(
            QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] (.*)$)"));
        for (const QString &line : QString::fromUtf8(readAll(m_log)).split(u'\n', Qt::SkipEmptyParts)) {
            const auto match = stamped.match(line.trimmed());
            messages.append(match.hasMatch() ? match.captured(1) : QStringLiteral("unstamped: ") + line);
        }
        return messages;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Apostrophes (plain and typographic), spaces and Cyrillic letters in every path.
        m_install = m_dir->filePath(QStringLiteral("Игры/Player's ’Veltrana’ Launcher"));
        m_work = m_install + QStringLiteral("/update/launcher_update_work");
        m_archive = m_install + QStringLiteral("/update/launcher-update.zip");
        m_script = m_install + QStringLiteral("/update/install_update.ps1");
        m_log = m_install + QStringLiteral("/update/updater.log");

        QVERIFY(writeFile(m_install + QStringLiteral("/veltrana_launcher.exe"), "old launcher", true));
        QVERIFY(writeFile(m_install + QStringLiteral("/keep.txt"), "not in the archive"));
        QVERIFY(writeFile(m_install + QStringLiteral("/plugins/old.dll"), "old plugin"));
        QVERIFY(writeFile(m_install + QStringLiteral("/plugins/shared.dll"), "old shared"));
        QVERIFY(writeFile(m_archive, "PK archive"));
        QVERIFY(writeFile(m_work + QStringLiteral("/veltrana_launcher.exe"), kNewLauncher, true));
        QVERIFY(writeFile(m_work + QStringLiteral("/plugins/shared.dll"), "new shared"));
        QVERIFY(writeFile(m_work + QStringLiteral("/plugins/sub/deep.dll"), "new deep"));
        QVERIFY(writeFile(m_work + QStringLiteral("/.hidden"), "hidden file"));
        QVERIFY(writeFile(m_work + QStringLiteral("/Лаунчер’s notes.txt"), "notes"));
    }
    void cleanup() {
        m_launcher.kill();
        m_launcher.waitForFinished();
    }

    void installsOnceTheLauncherHasExited() {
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
    }

    void aLauncherThatStaysStopsTheInstall() {
        // The test's own copy of the text waits 2 s instead of 45.
        QString text = script();
        QCOMPARE(text.count(QLatin1String("AddSeconds(45)")), 1);
        text.replace(QLatin1String("AddSeconds(45)"), QLatin1String("AddSeconds(2)"));
        QVERIFY(startLauncher(60));
        QVERIFY(runScript(text));

        QCOMPARE(logMessages(),
                 (QStringList{QStringLiteral("Ожидание завершения лаунчера."),
                              QStringLiteral("Ошибка обновления: Лаунчер не завершился за 45 секунд.")}));
        QCOMPARE(readAll(m_install + QStringLiteral("/veltrana_launcher.exe")), QByteArray("old launcher"));
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/shared.dll")), QByteArray("old shared"));
        QVERIFY(QFileInfo::exists(m_work + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(QFileInfo::exists(m_archive));
        QCOMPARE(m_launcher.state(), QProcess::Running);
    }

    void aWorkFolderWithoutTheLauncherStopsTheInstall() {
        QVERIFY(QFile::remove(m_work + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script()));

        QCOMPARE(
            logMessages(),
            (QStringList{
                QStringLiteral("Ожидание завершения лаунчера."),
                QStringLiteral("Ошибка обновления: В распакованном обновлении отсутствует exe лаунчера.")}));
        QCOMPARE(readAll(m_install + QStringLiteral("/plugins/shared.dll")), QByteArray("old shared"));
        QVERIFY(QFileInfo::exists(m_work + QStringLiteral("/plugins/shared.dll")));
        QVERIFY(QFileInfo::exists(m_archive));
    }

    void theLogIsAppendedAcrossRuns() {
        QVERIFY(writeFile(m_log, "[2024-01-01T00:00:00] an earlier run\n"));
        QVERIFY(QFile::remove(m_work + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(startLauncher(0));
        QVERIFY(runScript(script()));
        const QStringList messages = logMessages();
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.first(), QStringLiteral("an earlier run"));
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
        QFETCH(QString, exeName);
        QFETCH(QString, target);
        const QString work = target + (target.endsWith(u'\\') ? QString() : QStringLiteral("\\")) +
                             QStringLiteral("update\\launcher_update_work");
        const QString text = UpdateServiceProbe::makeInstallScript(exeName, 31337, work, target);
        const QString scriptPath = m_dir->filePath(QStringLiteral("parse-me.ps1"));
        const QString probePath = m_dir->filePath(QStringLiteral("parse.ps1"));
        QVERIFY(writeFile(scriptPath, "\xef\xbb\xbf" + text.toUtf8()));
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
                                        id = $process.CommandElements[2].Value }
)"));
        QProcess pwsh;
        pwsh.start(kPwsh,
                   {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"),
                    QStringLiteral("-NonInteractive"), QStringLiteral("-File"), probePath, scriptPath});
        QVERIFY(pwsh.waitForFinished(120000));
        const QByteArray output = pwsh.readAllStandardOutput();
        const QJsonObject parsed = QJsonDocument::fromJson(output).object();
        QVERIFY2(!parsed.isEmpty(), output + pwsh.readAllStandardError());

        QCOMPARE(parsed.value(QLatin1String("errors")).toArray(), QJsonArray());
        QCOMPARE(parsed.value(QLatin1String("id")).toInt(), 31337);
        const QString update =
            target + (target.endsWith(u'\\') ? QString() : QStringLiteral("\\")) + QStringLiteral("update\\");
        const QStringList expected{QStringLiteral("Stop"),
                                   update + QStringLiteral("updater.log"),
                                   QStringLiteral("Ожидание завершения лаунчера."),
                                   QStringLiteral("Лаунчер не завершился за 45 секунд."),
                                   work,
                                   target,
                                   exeName,
                                   exeName,
                                   QStringLiteral("В распакованном обновлении отсутствует exe лаунчера."),
                                   QStringLiteral("Копирование новой версии."),
                                   QStringLiteral("Новая версия exe не скопирована."),
                                   QStringLiteral("Запуск новой версии."),
                                   update + QStringLiteral("launcher-update.zip"),
                                   QStringLiteral("Обновление успешно завершено.")};
        QStringList quoted;
        for (const QJsonValue &value : parsed.value(QLatin1String("quoted")).toArray())
            quoted.append(value.toString());
        QCOMPARE(quoted, expected);
    }
};

QTEST_GUILESS_MAIN(TestInstallScript)
#include "tst_install_script.moc"
