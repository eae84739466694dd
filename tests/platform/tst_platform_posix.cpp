// The platform layer on systems other than Windows: token sealing under the per-user key file, the
// detached and the followed start of a program, and PowerShell found on PATH.

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrana::platform;

namespace {

const char *const kSealChild = "--seal-in";

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class PlatformPosixTest : public QObject {
    Q_OBJECT

private slots:
    void sealedTokensReadBack_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("token") << QByteArray("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.c2lnbmF0dXJl");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary with NULs") << QByteArray("\0\1\2\xff\0", 5);
        QTest::newRow("64 KiB") << QByteArray(64 * 1024, 'k');
    }
    void sealedTokensReadBack() {
        QFETCH(QByteArray, plain);
        QTemporaryDir dir;
        const auto sealed = sealToken(plain, dir.path());
        QVERIFY2(sealed.has_value(), sealed ? "" : qPrintable(sealed.error()));
        if (!plain.isEmpty())
            QVERIFY(!sealed->contains(plain));
        QCOMPARE(unsealToken(*sealed, dir.path()), std::optional(plain));
    }

    // The first seal makes the key: in a folder not yet there, readable by the user alone, and nothing
    // else is left behind.
    void firstSealMakesPrivateKeyFile() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("VeltranaLauncher"));
        QVERIFY(sealToken("t", folder).has_value());

        const QString key = QDir(folder).filePath(QStringLiteral("token.key"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(key).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(info.st_size, off_t(32));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("token.key")});

        const QByteArray keyBytes = readFile(key);
        QVERIFY(sealToken("again", folder).has_value());
        QCOMPARE(readFile(key), keyBytes);
    }

    void sealsOfOneTokenDiffer() {
        QTemporaryDir dir;
        const auto first = sealToken("same", dir.path());
        const auto second = sealToken("same", dir.path());
        QVERIFY(first && second);
        QVERIFY(*first != *second);
        QCOMPARE(unsealToken(*second, dir.path()), std::optional(QByteArray("same")));
    }

    void damagedSealsAreRefused_data() {
        QTest::addColumn<int>("flipAt"); // byte to change, or -1
        QTest::addColumn<int>("keep");   // bytes kept from the front, or -1 for all
        QTest::newRow("nonce changed") << 0 << -1;
        QTest::newRow("tag changed") << 30 << -1;
        QTest::newRow("last byte changed") << 1000 << -1;
        QTest::newRow("last byte cut") << -1 << 1;
        QTest::newRow("nonce and tag only") << -1 << 40;
        QTest::newRow("nonce only") << -1 << 24;
        QTest::newRow("nothing") << -1 << 0;
    }
    void damagedSealsAreRefused() {
        QFETCH(int, flipAt);
        QFETCH(int, keep);
        QTemporaryDir dir;
        auto sealed = sealToken("a token", dir.path());
        QVERIFY(sealed.has_value());
        QByteArray damaged = *sealed;
        if (flipAt >= 0)
            damaged[std::min<qsizetype>(flipAt, damaged.size() - 1)] ^= 0x01;
        if (keep == 1)
            damaged.chop(1);
        else if (keep >= 0)
            damaged.truncate(keep);
        QCOMPARE(unsealToken(damaged, dir.path()), std::nullopt);
    }

    // A plain token from an earlier build, or a seal under another folder's key, does not unseal; reading
    // never makes a key.
    void foreignTextsAreRefused() {
        QTemporaryDir mine, other;
        const auto sealedElsewhere = sealToken("a token", other.path());
        QVERIFY(sealedElsewhere.has_value());
        QVERIFY(sealToken("mine", mine.path()).has_value());
        QCOMPARE(unsealToken(*sealedElsewhere, mine.path()), std::nullopt);
        QCOMPARE(unsealToken(QByteArray(64, 'A'), mine.path()), std::nullopt);

        QTemporaryDir empty;
        QCOMPARE(unsealToken(*sealedElsewhere, empty.path()), std::nullopt);
        QVERIFY(QDir(empty.path()).isEmpty());
    }

    // A key file of another size is damage: sealing fails and leaves it alone, instead of making a new
    // key that would orphan every token sealed before.
    void wrongSizeKeyFileIsKept_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("31 bytes") << 31;
        QTest::newRow("33 bytes") << 33;
    }
    void wrongSizeKeyFileIsKept() {
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("token.key"));
        const QByteArray content(size, 'x');
        writeFile(key, content);

        const auto sealed = sealToken("t", dir.path());
        QVERIFY(!sealed.has_value());
        QVERIFY(!sealed.error().isEmpty());
        QCOMPARE(readFile(key), content);
        QCOMPARE(unsealToken(QByteArray(60, 'y'), dir.path()), std::nullopt);
    }

    // Several launchers sealing at once into a folder with no key yet end with one key that opens all
    // their seals; a later process uses it too.
    void processesShareOneKey() {
        QTemporaryDir dir;
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < 8; ++i) {
            auto child = std::make_unique<QProcess>();
            child->start(QCoreApplication::applicationFilePath(),
                         {QString::fromLatin1(kSealChild), dir.path(), QStringLiteral("token %1").arg(i)});
            children.push_back(std::move(child));
        }
        for (int i = 0; i < int(children.size()); ++i) {
            QProcess &child = *children[std::size_t(i)];
            QVERIFY(child.waitForFinished(20000));
            QCOMPARE(child.exitCode(), 0);
            const QByteArray sealed = QByteArray::fromBase64(child.readAllStandardOutput().trimmed());
            QCOMPARE(unsealToken(sealed, dir.path()),
                     std::optional(QStringLiteral("token %1").arg(i).toUtf8()));
        }
        const auto mine = sealToken("parent", dir.path());
        QVERIFY(mine.has_value());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("token.key")});
    }

    // The program gets each argument whole and starts in our current folder, however it is started.
    void startsProgramWithArguments_data() {
        QTest::addColumn<bool>("followed");
        QTest::newRow("detached") << false;
        QTest::newRow("followed") << true;
    }
    void startsProgramWithArguments() {
        QFETCH(bool, followed);
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const QStringList values = {QStringLiteral("-serverName=Veltrana Server"),
                                    QStringLiteral("x\" -token=evil"), QString(), QStringLiteral("Сервер №1"),
                                    QStringLiteral("trailing\\")};
        const QStringList arguments = QStringList{QStringLiteral("-c"),
                                                  QStringLiteral("printf '%s\\n' \"$@\" > args.tmp && "
                                                                 "mv args.tmp args.txt"),
                                                  QStringLiteral("sh")} +
                                      values;
        std::unique_ptr<FollowedProcess> process;
        QString failure;
        if (followed) {
            auto started = startFollowed(QStringLiteral("/bin/sh"), arguments);
            if (started)
                process = std::move(*started);
            else
                failure = started.error();
        } else if (const auto started = startDetached(QStringLiteral("/bin/sh"), arguments); !started) {
            failure = started.error();
        }
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString out = dir.filePath(QStringLiteral("args.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QCOMPARE(QString::fromUtf8(readFile(out)), values.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        if (process)
            QTRY_COMPARE_WITH_TIMEOUT(process->end(), std::optional(ProcessEnd{0, false}), 10000);
    }

    // Every failure is told in Russian (the program's own path aside) and names no argument, in the same
    // words by both starts.
    void startFailuresNameNoArgument_data() {
        QTest::addColumn<QString>("program"); // "~/x": the file x of a temporary folder
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        const QString secret = QStringLiteral("-token=s3cr3t-value");
        QTest::newRow("no such program")
            << QStringLiteral("/nonexistent/Kestrune.exe") << QStringList{secret}
            << QStringLiteral("программа /nonexistent/Kestrune.exe не запускается: файл не найден");
        QTest::newRow("not executable")
            << QStringLiteral("~/Kestrune.exe") << QStringList{secret}
            << QStringLiteral("программа ~/Kestrune.exe не запускается: нет права на запуск");
        QTest::newRow("a folder") << QStringLiteral("~/") << QStringList{secret}
                                  << QStringLiteral("программа ~/ не запускается: нет права на запуск");
        QTest::newRow("NUL in an argument")
            << QStringLiteral("/bin/true") << QStringList{secret + QChar(u'\0') + QStringLiteral("tail")}
            << QStringLiteral("командная строка содержит нулевой символ");
        QTest::newRow("no program") << QString() << QStringList{secret}
                                    << QStringLiteral("не указана программа");
    }
    void startFailuresNameNoArgument() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(QStringLiteral("Kestrune.exe")), "#!/bin/sh\n"); // not executable
        program.replace(QStringLiteral("~/"), dir.path() + u'/');
        reason.replace(QStringLiteral("~/"), dir.path() + u'/');
        const auto detached = startDetached(program, arguments);
        QVERIFY(!detached.has_value());
        QCOMPARE(detached.error(), reason);
        const auto followed = startFollowed(program, arguments);
        QVERIFY(!followed.has_value());
        QCOMPARE(followed.error(), reason);
    }

    // A followed process tells how it ended: its exit status, or the signal that ended it; once, from
    // the event loop, also to a caller that asks after the end.
    void followedProcessTellsItsEnd_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("exit 0") << "exit 0" << 0u << false;
        QTest::newRow("exit 3") << "sleep 0.2; exit 3" << 3u << false;
        QTest::newRow("exit 255") << "exit 255" << 255u << false;
        QTest::newRow("killed") << "kill -KILL $$" << 9u << true;
        QTest::newRow("terminated") << "sleep 0.2; kill -TERM $$" << 15u << true;
    }
    void followedProcessTellsItsEnd() {
        QFETCH(QString, script);
        QFETCH(quint32, code);
        QFETCH(bool, bySignal);
        auto started = startFollowed(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        QVERIFY2(started, started ? "" : qPrintable(started.error()));
        FollowedProcess &process = **started;
        QList<ProcessEnd> told;
        process.whenEnded([&told](ProcessEnd end) { told.append(end); });
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
        const ProcessEnd expected{code, bySignal};
        QCOMPARE(told.first(), expected);
        QCOMPARE(process.end(), std::optional(expected));

        process.whenEnded([&told](ProcessEnd end) { told.append(end); });
        QCOMPARE(told.size(), 1); // not from inside the call
        QTRY_COMPARE(told.size(), 2);
        QCOMPARE(told.last(), expected);
        QTest::qWait(300);
        QCOMPARE(told.size(), 2);
    }

    // While it runs, a followed process has no standard channels and a session of its own; letting it go
    // does not end it.
    void followedProcessRunsOnItsOwn() {
        auto started =
            startFollowed(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")});
        QVERIFY2(started, started ? "" : qPrintable(started.error()));
        std::unique_ptr<FollowedProcess> process = std::move(*started);
        const pid_t pid = pid_t(process->pid());
        QVERIFY(pid > 0);
        bool told = false;
        process->whenEnded([&told](ProcessEnd) { told = true; });
        // exec'd once its command line is sleep's
        QTRY_VERIFY(readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith("sleep"));
        for (int fd = 0; fd <= 2; ++fd)
            QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)),
                     QStringLiteral("/dev/null"));
        QCOMPARE(::getsid(pid), pid);
        QCOMPARE(process->end(), std::nullopt);
        QTest::qWait(300);
        QVERIFY(!told);

        process.reset();
        QTest::qWait(100);
        QCOMPARE(::kill(pid, 0), 0); // still there
        QCOMPARE(::kill(pid, SIGKILL), 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFSIGNALED(status));
        QVERIFY(!told);
    }

    // Only the folders PATH names by their full path are searched, never the current folder (where a
    // "powershell.exe" lies in every case) nor one PATH names relative to it.
    void powerShellFromPathAlone_data() {
        QTest::addColumn<QStringList>("path"); // "/x": the folder x of the test; others as they are
        QTest::addColumn<QString>("found");    // the folder of the test it is found in; empty: none
        QTest::newRow("on PATH") << QStringList{QStringLiteral("/empty"), QStringLiteral("/ps")}
                                 << QStringLiteral("ps");
        QTest::newRow("the first of two")
            << QStringList{QStringLiteral("/other"), QStringLiteral("/ps")} << QStringLiteral("other");
        QTest::newRow("current folder by empty and dot entries")
            << QStringList{QString(), QStringLiteral("."), QStringLiteral("/empty")} << QString();
        QTest::newRow("relative entry") << QStringList{QStringLiteral("../ps")} << QString();
        QTest::newRow("not executable") << QStringList{QStringLiteral("/plain")} << QString();
        QTest::newRow("no PATH") << QStringList{} << QString();
    }
    void powerShellFromPathAlone() {
        QFETCH(QStringList, path);
        QFETCH(QString, found);
        QTemporaryDir dir;
        const auto place = [&](const char *folder, QFileDevice::Permissions permissions) {
            const QString file = dir.filePath(QLatin1String(folder) + QStringLiteral("/powershell.exe"));
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            writeFile(file, "#!/bin/sh\n");
            QVERIFY(QFile::setPermissions(file, permissions));
        };
        const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        place("ps", executable);
        place("other", executable);
        place("cwd", executable);
        place("plain", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
        if (QTest::currentTestFailed())
            return;

        for (QString &entry : path)
            if (entry.startsWith(u'/'))
                entry = dir.path() + entry;
        const QByteArray previousPath = qgetenv("PATH");
        const QString previousFolder = QDir::currentPath();
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", previousPath);
            QDir::setCurrent(previousFolder);
        });
        QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("cwd"))));
        if (path.isEmpty())
            qunsetenv("PATH");
        else
            qputenv("PATH", QFile::encodeName(path.join(QDir::listSeparator())));

        const auto powerShell = systemPowerShell();
        if (found.isEmpty()) {
            QVERIFY(!powerShell);
            QCOMPARE(powerShell.error(), QStringLiteral("программа powershell.exe не найдена"));
        } else {
            QVERIFY2(powerShell, powerShell ? "" : qPrintable(powerShell.error()));
            QCOMPARE(*powerShell, dir.filePath(found + QStringLiteral("/powershell.exe")));
        }
    }
};

int main(int argc, char **argv) {
    if (argc == 4 && qstrcmp(argv[1], kSealChild) == 0) {
        QCoreApplication app(argc, argv);
        const auto sealed = sealToken(QByteArray(argv[3]), QString::fromLocal8Bit(argv[2]));
        if (!sealed)
            return 1;
        QTextStream(stdout) << sealed->toBase64() << '\n';
        return 0;
    }
    QCoreApplication app(argc, argv);
    PlatformPosixTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform_posix.moc"
