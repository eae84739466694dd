#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

// The launcher's own program started with the toolkit's options on its command line, as a link could
// carry them: none reaches the toolkit. The plugin folder given there is never even opened, the
// platform named there (one that does not exist) is not looked for, and the launcher comes up on the
// platform its environment names and listens for the next start.
class TestLauncherArguments : public QObject {
    Q_OBJECT

    // Every event of the watch so far.
    static int readEvents(int watch) {
        alignas(inotify_event) char buffer[4096];
        int events = 0;
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof(buffer));
            if (n <= 0)
                return events;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                ++events;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private slots:
    void toolkitOptionsReachNothing_data() {
        QTest::addColumn<QStringList>("before"); // arguments before the toolkit's
        QTest::addColumn<QStringList>("after");  // and after them
        QTest::newRow("alone") << QStringList{} << QStringList{};
        QTest::newRow("after a link")
            << QStringList{"--link", "veltrana://join/192.0.2.1:7777"} << QStringList{};
        QTest::newRow("before a bare link") << QStringList{} << QStringList{"veltrana://join/192.0.2.1:7777"};
    }
    void toolkitOptionsReachNothing() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString plugins = home.filePath(QStringLiteral("plugins"));
        QVERIFY(QDir().mkpath(plugins + QStringLiteral("/platforms")));
        for (const QString &name :
             {QStringLiteral("libqveltranaevil.so"), QStringLiteral("platforms/libqveltranaevil.so")}) {
            QFile plugin(QDir(plugins).filePath(name));
            QVERIFY(plugin.open(QIODevice::WriteOnly));
            plugin.write("not a library");
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        for (const QString &folder : {plugins, plugins + QStringLiteral("/platforms")})
            QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(),
                                        IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE) >= 0);

        // The launcher's files and its socket in folders of this start's own; the platform is the
        // tests' offscreen one.
        const QByteArray runtime = QFile::encodeName(home.filePath(QStringLiteral("run")));
        QVERIFY(QDir().mkdir(QString::fromLocal8Bit(runtime)));
        QVERIFY(QFile::setPermissions(QString::fromLocal8Bit(runtime), QFileDevice::ReadOwner |
                                                                           QFileDevice::WriteOwner |
                                                                           QFileDevice::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromLocal8Bit(runtime));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"));

        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.start(QStringLiteral(VELTRANA_LAUNCHER),
                       before + QStringList{"-platformpluginpath", plugins, "-platform", "veltranaevil"} +
                           after);
        QVERIFY(launcher.waitForStarted(10000));
        const auto stop = qScopeGuard([&launcher] {
            launcher.kill();
            launcher.waitForFinished(10000);
        });

        // The name the launcher listens under, as its environment gives it.
        const QByteArray ownHome = qgetenv("HOME");
        const QByteArray ownRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_RUNTIME_DIR", runtime);
        const QString name = SingleInstance::userServerName();
        qputenv("HOME", ownHome);
        ownRuntime.isEmpty() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", ownRuntime);
        QVERIFY(name.startsWith(QString::fromLocal8Bit(runtime)));

        // Up once it takes a start's arguments: the toolkit is running by then.
        SingleInstance next(name);
        QTRY_VERIFY_WITH_TIMEOUT(launcher.state() != QProcess::Running || next.handOver({}), 60000);
        QCOMPARE(launcher.state(), QProcess::Running);

        QCOMPARE(readEvents(watch), 0);
        // The watch sees a look into the folder.
        QVERIFY(!QDir(plugins).entryList(QDir::Files).isEmpty());
        QVERIFY(readEvents(watch) > 0);
    }
};

QTEST_GUILESS_MAIN(TestLauncherArguments)
#include "tst_launcher_arguments.moc"
