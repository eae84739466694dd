// Unpacking of update archives made on the spot, the version file, and the install script's text.
#include "update_service_probe.h"
#include "zip_fixture.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

using veltrana::test::writeZip;
using veltrana::test::ZipEntry;
using namespace std::chrono_literals;

namespace {

// Every file and link below `folder`, as "relative/path=contents" or "relative/path->target".
QStringList tree(const QString &folder) {
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(folder).toStdString());
    const auto text = [](const fs::path &path) {
        return QFile::decodeName(QByteArray::fromStdString(path.string()));
    };
    QStringList found;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        const QString relative = text(entry.path().lexically_relative(root));
        if (entry.is_symlink()) {
            found.append(relative + QStringLiteral("->") + text(fs::read_symlink(entry.path())));
        } else if (!entry.is_directory()) {
            QFile file(text(entry.path()));
            found.append(
                relative + u'=' +
                (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("?")));
        }
    }
    found.sort();
    return found;
}

ZipEntry file(const QByteArray &name, const QByteArray &data) {
    return ZipEntry{name, data};
}
ZipEntry linkEntry(const QByteArray &name, const QByteArray &target) {
    return ZipEntry{name, target, true};
}

} // namespace

class TestUpdateUnpack : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_archive;
    QString m_work;

    UpdateService::Result<void> unpack(const QList<ZipEntry> &entries) {
        if (!writeZip(m_archive, entries))
            return std::unexpected(QStringLiteral("the fixture could not be written"));
        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work));
        if (!done)
            return std::unexpected(done.error().description);
        return {};
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_archive = m_dir->filePath(QStringLiteral("launcher-update.zip"));
        m_work = m_dir->filePath(QStringLiteral("update/launcher_update_work"));
    }

    void entriesLandAtTheirPaths() {
        const QByteArray large(3 * 1024 * 1024 + 17, 'x'); // more than one read of the worker
        QVERIFY(unpack({file("veltrana_launcher.exe", "MZ new"), file("version.txt", "1.2.0\n"),
                        file("platforms\\qwindows.dll", "dll"), file("qml/Veltrana/Main.qml", "qml"),
                        file("docs/", ""), file("data/big.bin", large), file(".hidden", "h"),
                        file("Лаунчер/ресурсы.txt", "ру")}));
        QStringList expected{QStringLiteral("veltrana_launcher.exe=MZ new"),
                             QStringLiteral("version.txt=1.2.0\n"),
                             QStringLiteral("platforms/qwindows.dll=dll"),
                             QStringLiteral("qml/Veltrana/Main.qml=qml"),
                             QStringLiteral("data/big.bin=") + QString::fromLatin1(large),
                             QStringLiteral(".hidden=h"),
                             QStringLiteral("Лаунчер/ресурсы.txt=ру")};
        expected.sort();
        QCOMPARE(tree(m_work), expected);
        QVERIFY(!QFileInfo::exists(m_work + QStringLiteral("/docs"))); // folder entries make nothing
    }

    void backslashesAndSlashesGiveTheSameFolders() {
        QVERIFY(unpack({file("a\\b\\c.txt", "1"), file("a/b/d.txt", "2"), file("a\\b/e.txt", "3")}));
        QCOMPARE(tree(m_work), (QStringList{QStringLiteral("a/b/c.txt=1"), QStringLiteral("a/b/d.txt=2"),
                                            QStringLiteral("a/b/e.txt=3")}));
    }

    void namesThatLeadOutAreSkipped() {
        QVERIFY(unpack({
            file("../escaped.txt", "x"),
            file("..\\escaped.txt", "x"),
            file("a/../../escaped.txt", "x"),
            file("/tmp/absolute.txt", "x"),
            file("\\absolute.txt", "x"),
            file("C:\\Windows\\drive.txt", "x"),
            file("C:drive-relative.txt", "x"),
            file("c:/drive.txt", "x"),
            file("\\\\server\\share\\unc.txt", "x"),
            file("//server/share/unc.txt", "x"),
            file("\\\\.\\C:\\device.txt", "x"),
            file("\\\\?\\C:\\verbatim.txt", "x"),
            file(".. \\trailing-space.txt", "x"),
            file("...\\dots.txt", "x"),
            file("CON", "x"),
            file("sub/aux.txt", "x"),
            file("LPT1.log", "x"),
            file("file.txt:stream", "x"),
            file("a/..", "x"),
            file("a/../kept.txt", "kept"),
            file("./b/./kept.txt", "kept"),
        }));
        QCOMPARE(tree(m_work),
                 (QStringList{QStringLiteral("b/kept.txt=kept"), QStringLiteral("kept.txt=kept")}));
        // Nothing beside the work folder either.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("launcher-update.zip"), QStringLiteral("update")}));
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("update")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("launcher_update_work")});
    }

    void linksStayInsideOrAreSkipped() {
        QVERIFY(unpack({
            file("lib/v2/core.dll", "core"),
            linkEntry("lib/current", "v2"),
            linkEntry("bin/core.dll", "../lib/v2/core.dll"),
            linkEntry("out", "../outside"),
            linkEntry("absolute", "/etc/passwd"),
            linkEntry("drive", "C:\\Windows"),
            linkEntry("lib/deep/up", "..\\..\\.."),
            // Each is inside by its text; together c/l leads two levels above c/d, which is c itself.
            linkEntry("c/l", "d/../.."),
            linkEntry("c/d", "."),
            // Never written through a link.
            file("lib/current/through.dll", "x"),
            // A file replaces a link of the same name.
            linkEntry("replaced", "lib/v2/core.dll"),
            file("replaced", "file"),
        }));
        QCOMPARE(tree(m_work),
                 (QStringList{QStringLiteral("bin/core.dll->../lib/v2/core.dll"), QStringLiteral("c/d->."),
                              QStringLiteral("lib/current->v2"), QStringLiteral("lib/v2/core.dll=core"),
                              QStringLiteral("replaced=file")}));
        QVERIFY(!QFileInfo::exists(m_work + QStringLiteral("/lib/v2/through.dll")));
    }

    void executablesStayExecutable() {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps no executable bit");
#endif
        QVERIFY(unpack({ZipEntry{"veltrana_launcher", "#!/bin/sh\n", false, 0755}, file("plain.txt", "p")}));
        QVERIFY(QFileInfo(m_work + QStringLiteral("/veltrana_launcher")).isExecutable());
        QVERIFY(!QFileInfo(m_work + QStringLiteral("/plain.txt")).isExecutable());
    }

    void aChecksumMismatchLeavesNothing() {
        const QByteArray payload = "payload-that-the-test-corrupts-" + QByteArray(5000, 'p');
        QVERIFY(writeZip(m_archive, {file("first/ok.txt", "written before the bad entry"),
                                     ZipEntry{"second/bad.bin", payload, false, 0644, true},
                                     file("third.txt", "after it")}));
        QFile archive(m_archive);
        QVERIFY(archive.open(QIODevice::ReadWrite));
        QByteArray bytes = archive.readAll();
        const qsizetype at = bytes.indexOf(payload);
        QVERIFY(at > 0);
        bytes[at + payload.size() / 2] = 'q';
        archive.seek(0);
        archive.write(bytes);
        archive.close();

        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work));
        QVERIFY(!done);
        QVERIFY(!done.error().timedOut);
        QVERIFY2(done.error().description.contains(QLatin1String("second/bad.bin")),
                 qPrintable(done.error().description));
        QVERIFY(QDir(m_work).exists());
        QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void aWriteFailureLeavesNothing() {
        // "x" is a file, so the folder that "x/y.txt" needs cannot be made.
        const auto done = unpack({file("a/first.txt", "1"), file("x", "file"), file("x/y.txt", "2")});
        QVERIFY(!done);
        QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void unreadableArchivesFail_data() {
        QTest::addColumn<QByteArray>("bytes"); // null: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a ZIP") << QByteArray("<html>not found</html>");
        QTest::newRow("empty") << QByteArray("");
    }
    void unreadableArchivesFail() {
        QFETCH(QByteArray, bytes);
        if (!bytes.isNull()) {
            QFile archive(m_archive);
            QVERIFY(archive.open(QIODevice::WriteOnly));
            archive.write(bytes);
        }
        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work));
        QVERIFY(!done);
        QVERIFY(!done.error().timedOut);
        QVERIFY(!done.error().description.isEmpty());
    }

    void theWaitEndsAtItsLimitAndTheWorkerFinishesAlone() {
        // 64 MB of zeros packs into very little and takes far longer than 1 ms to write out.
        const QByteArray zeros(64 * 1024 * 1024, '\0');
        QVERIFY(writeZip(m_archive, {file("zeros.bin", zeros), file("veltrana_launcher.exe", "MZ")}));
        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work, 1ms));
        QVERIFY(!done);
        QVERIFY(done.error().timedOut);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_work + QStringLiteral("/veltrana_launcher.exe")), 30000);
        QCOMPARE(QFileInfo(m_work + QStringLiteral("/zeros.bin")).size(), zeros.size());
    }

    void extractedVersion_data() {
        QTest::addColumn<QByteArray>("contents"); // null: no version.txt
        QTest::addColumn<QString>("version");     // null: nothing
        QTest::newRow("BOM, version, CRLF") << QByteArray("\xef\xbb\xbf"
                                                          "1.2.3\r\n")
                                            << QStringLiteral("1.2.3");
        QTest::newRow("spaces around") << QByteArray("  2.0 \n") << QStringLiteral("2.0");
        QTest::newRow("only white space") << QByteArray("  \r\n\t\n") << QString();
        QTest::newRow("empty") << QByteArray("") << QString();
        QTest::newRow("missing") << QByteArray() << QString();
    }
    void extractedVersion() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, version);
        QVERIFY(QDir().mkpath(m_work));
        if (!contents.isNull()) {
            QFile file(m_work + QStringLiteral("/version.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const auto found = QCoro::waitFor(UpdateServiceProbe::getExtractedVersion(m_work));
        QVERIFY(found);
        QCOMPARE(found->has_value(), !version.isNull());
        if (found->has_value())
            QCOMPARE(**found, version);
    }

    void versionFileThatIsNoUtf8IsAFailure() {
        QVERIFY(QDir().mkpath(m_work));
        QFile file(m_work + QStringLiteral("/version.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1.2\xff");
        file.close();
        QVERIFY(!QCoro::waitFor(UpdateServiceProbe::getExtractedVersion(m_work)));
    }

    void installScriptText() {
        const QString expected = QStringLiteral(
            "$ErrorActionPreference = 'Stop'\n"
            "$logPath = 'C:\\Games\\Veltrana\\update\\updater.log'\n"
            "\n"
            "function Write-UpdateLog([string]$message) {\n"
            "  Add-Content -LiteralPath $logPath -Value \"[$(Get-Date -Format s)] $message\" -Encoding UTF8\n"
            "}\n"
            "\n"
            "try {\n"
            "  Write-UpdateLog 'Ожидание завершения лаунчера.'\n"
            "  $deadline = (Get-Date).AddSeconds(45)\n"
            "\n"
            "  while (Get-Process -Id 4242 -ErrorAction SilentlyContinue) {\n"
            "    if ((Get-Date) -ge $deadline) {\n"
            "      throw 'Лаунчер не завершился за 45 секунд.'\n"
            "    }\n"
            "    Start-Sleep -Milliseconds 250\n"
            "  }\n"
            "\n"
            "  Start-Sleep -Milliseconds 500\n"
            "  $source = 'C:\\Games\\Veltrana\\update\\launcher_update_work'\n"
            "  $target = 'C:\\Games\\Veltrana'\n"
            "  $targetExe = Join-Path $target 'veltrana_launcher.exe'\n"
            "\n"
            "  if (-not (Test-Path -LiteralPath (Join-Path $source 'veltrana_launcher.exe'))) {\n"
            "    throw 'В распакованном обновлении отсутствует exe лаунчера.'\n"
            "  }\n"
            "\n"
            "  Write-UpdateLog 'Копирование новой версии.'\n"
            "  Get-ChildItem -LiteralPath $source -Force | ForEach-Object {\n"
            "    Copy-Item -LiteralPath $_.FullName -Destination $target -Recurse -Force\n"
            "  }\n"
            "\n"
            "  if (-not (Test-Path -LiteralPath $targetExe)) {\n"
            "    throw 'Новая версия exe не скопирована.'\n"
            "  }\n"
            "\n"
            "  Write-UpdateLog 'Запуск новой версии.'\n"
            "  Start-Process -FilePath $targetExe -WorkingDirectory $target\n"
            "\n"
            "  Remove-Item -LiteralPath $source -Recurse -Force -ErrorAction SilentlyContinue\n"
            "  Remove-Item -LiteralPath 'C:\\Games\\Veltrana\\update\\launcher-update.zip' -Force "
            "-ErrorAction "
            "SilentlyContinue\n"
            "  Write-UpdateLog 'Обновление успешно завершено.'\n"
            "}\n"
            "catch {\n"
            "  Write-UpdateLog \"Ошибка обновления: $($_.Exception.Message)\"\n"
            "}\n");
        const QString script = UpdateServiceProbe::makeInstallScript(
            QStringLiteral("veltrana_launcher.exe"), 4242,
            QStringLiteral("C:\\Games\\Veltrana\\update\\launcher_update_work"),
            QStringLiteral("C:\\Games\\Veltrana"));
        QCOMPARE(script, expected);
        QCOMPARE(script.toUtf8(), expected.toUtf8());
    }

    void installScriptInsertions_data() {
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("lines"); // lines the script must hold, in order
        QTest::newRow("apostrophes doubled")
            << QStringLiteral("O'Neil.exe")
            << QStringLiteral("D:\\Games\\Player's Launcher\\update\\launcher_update_work")
            << QStringLiteral("D:\\Games\\Player's Launcher")
            << QStringList{
                   QStringLiteral("$logPath = 'D:\\Games\\Player''s Launcher\\update\\updater.log'"),
                   QStringLiteral(
                       "  $source = 'D:\\Games\\Player''s Launcher\\update\\launcher_update_work'"),
                   QStringLiteral("  $target = 'D:\\Games\\Player''s Launcher'"),
                   QStringLiteral("  $targetExe = Join-Path $target 'O''Neil.exe'"),
                   QStringLiteral("  if (-not (Test-Path -LiteralPath (Join-Path $source 'O''Neil.exe'))) {"),
                   QStringLiteral(
                       "  Remove-Item -LiteralPath 'D:\\Games\\Player''s "
                       "Launcher\\update\\launcher-update.zip' -Force -ErrorAction SilentlyContinue")};
        QTest::newRow("typographic quotes doubled")
            << QStringLiteral("l.exe") << QStringLiteral("E:\\‘a’‚b‛") << QStringLiteral("E:\\Player’s")
            << QStringList{QStringLiteral("  $source = 'E:\\‘‘a’’‚‚b‛‛'"),
                           QStringLiteral("  $target = 'E:\\Player’’s'")};
        QTest::newRow("drive root, markers and dollars kept as text")
            << QStringLiteral("{{PID}}.exe") << QStringLiteral("C:\\{{TARGET_DIR}}\\$env:TEMP")
            << QStringLiteral("C:\\")
            << QStringList{
                   QStringLiteral("$logPath = 'C:\\update\\updater.log'"),
                   QStringLiteral("  while (Get-Process -Id 7 -ErrorAction SilentlyContinue) {"),
                   QStringLiteral("  $source = 'C:\\{{TARGET_DIR}}\\$env:TEMP'"),
                   QStringLiteral("  $target = 'C:\\'"),
                   QStringLiteral("  $targetExe = Join-Path $target '{{PID}}.exe'"),
                   QStringLiteral("  Remove-Item -LiteralPath 'C:\\update\\launcher-update.zip' -Force "
                                  "-ErrorAction SilentlyContinue")};
        QTest::newRow("UNC share, Cyrillic")
            << QStringLiteral("лаунчер.exe") << QStringLiteral("\\\\nas\\игры\\update\\launcher_update_work")
            << QStringLiteral("\\\\nas\\игры")
            << QStringList{QStringLiteral("$logPath = '\\\\nas\\игры\\update\\updater.log'"),
                           QStringLiteral("  $targetExe = Join-Path $target 'лаунчер.exe'")};
    }
    void installScriptInsertions() {
        QFETCH(QString, exeName);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QStringList, lines);
        const QStringList script =
            UpdateServiceProbe::makeInstallScript(exeName, 7, source, target).split(u'\n');
        qsizetype from = 0;
        for (const QString &line : lines) {
            const qsizetype at = script.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(line));
            from = at + 1;
        }
    }

    void escapePowerShell() {
        QCOMPARE(UpdateServiceProbe::escapePowerShell(u"it's"), QStringLiteral("it''s"));
        QCOMPARE(UpdateServiceProbe::escapePowerShell(u"''"), QStringLiteral("''''"));
        QCOMPARE(UpdateServiceProbe::escapePowerShell(u"a\"b`c$d"), QStringLiteral("a\"b`c$d"));
        QCOMPARE(UpdateServiceProbe::escapePowerShell(u""), QString());
    }
};

QTEST_GUILESS_MAIN(TestUpdateUnpack)
#include "tst_update_unpack.moc"
