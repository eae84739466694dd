#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A user id that is not the one the tests run as.
constexpr uid_t kOtherUser = 65534;

// Builds the big-endian length that precedes a message body: header(5) gives the bytes 00 00 00
// 05.
QByteArray header(quint32 length) {
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

bool setMode(const QString &path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveAway(const QString &path) {
    return ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) == 0;
}

bool link(const QString &target, const QString &path) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// A socket bound at `path` and left open, or -1; listening when asked.
int bindSocket(const QString &path, bool listening) {
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(bytes.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket file that no process listens on any more, as a launcher that was killed leaves it.
bool leaveStaleSocket(const QString &path) {
    const int fd = bindSocket(path, false);
    if (fd < 0)
        return false;
    ::close(fd);
    return QFile::exists(path);
}

// Someone else listening at a path: it counts the connections it gets and the bytes they bring.
class Eavesdropper : public QObject {
public:
    explicit Eavesdropper(const QString &path) {
        QLocalServer::removeServer(path);
        m_server.setSocketOptions(QLocalServer::WorldAccessOption);
        m_listening = m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QLocalSocket::readyRead, this,
                        [this, socket] { bytes += socket->readAll(); });
            }
        });
    }
    bool isListening() const { return m_listening; }
    int connections = 0;
    QByteArray bytes;

private:
    QLocalServer m_server;
    bool m_listening = false;
};

} // namespace

// Two real launcher starts: the first listens under the user's name, the second hands its arguments over
// and ends. The listener reads what comes over the socket as outside input.
class TestSingleInstance : public QObject {
    Q_OBJECT

    SingleInstance::Settings m_settings;
    QByteArray m_runtime;
    bool m_hadRuntime = false;
    std::unique_ptr<QTemporaryDir> m_folder; // private to this user, as QTemporaryDir makes it

    // A fresh name in a folder only this user can enter.
    QString freshName() const {
        return m_folder->filePath(QStringLiteral("veltrana-test-") +
                                  QUuid::createUuid().toString(QUuid::Id128).left(12));
    }
    static bool isRoot() { return ::geteuid() == 0; }

    // Runs the second start with `arguments` against the name; its exit code, -1 when it does not end.
    static int runChild(const QString &name, const QStringList &arguments, QByteArray *output = nullptr) {
        QProcess child;
        child.start(QStringLiteral(SINGLE_INSTANCE_CHILD), QStringList{name} + arguments);
        if (!child.waitForStarted(10000))
            return -1;
        // Waiting on the signal runs this thread's event loop, which the listener needs to answer
        // the child; QProcess::waitForFinished() would block it. The state is checked first
        // because a child that has already ended does not emit the signal again.
        QSignalSpy finished(&child, &QProcess::finished);
        if (child.state() != QProcess::NotRunning && !finished.wait(20000))
            return -1;
        if (output)
            *output = child.readAllStandardOutput();
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

private slots:
    void init() {
        m_settings = SingleInstance::settings();
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }
    void cleanup() {
        SingleInstance::settings() = m_settings;
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        m_folder.reset();
    }

    void userNameIsStableAndPrivate() {
        const QString name = SingleInstance::userName();
        QCOMPARE(name, SingleInstance::userName());
        QVERIFY(name.startsWith(QStringLiteral("veltrana-launcher-")));
        QVERIFY(!name.contains(QDir::homePath()));
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/elsewhere/other-user");
        const QString other = SingleInstance::userName();
        qputenv("HOME", home);
        QVERIFY(other != name);
    }

    // The socket's folder: the runtime folder when it is this user's alone, else the launcher's own,
    // made 0700, when that one is; else none at all. Someone else's folder, one open to others and a
    // link are never taken.
    void socketLivesWhereOnlyThisUserEnters_data() {
        QTest::addColumn<QString>("runtime"); // how $XDG_RUNTIME_DIR is: "" unset
        QTest::addColumn<QString>("own");     // how the launcher's own folder is: "" not there yet
        QTest::addColumn<QString>("chosen");  // "runtime", "own" or "" for none
        QTest::newRow("private runtime folder") << "0700"
                                                << ""
                                                << "runtime";
        QTest::newRow("no runtime folder") << "unset"
                                           << ""
                                           << "own";
        QTest::newRow("runtime folder missing") << "missing"
                                                << ""
                                                << "own";
        QTest::newRow("runtime folder open to the group") << "0750"
                                                          << ""
                                                          << "own";
        QTest::newRow("runtime folder open to all") << "1777"
                                                    << ""
                                                    << "own";
        QTest::newRow("runtime folder a link to a private one") << "link"
                                                                << ""
                                                                << "own";
        QTest::newRow("runtime folder someone else's") << "other"
                                                       << ""
                                                       << "own";
        QTest::newRow("own folder already there, private") << "unset"
                                                           << "0700"
                                                           << "own";
        QTest::newRow("own folder open to others") << "1777"
                                                   << "0755"
                                                   << "";
        QTest::newRow("own folder a link to a private one") << "unset"
                                                            << "link"
                                                            << "";
        QTest::newRow("own folder someone else's") << "0777"
                                                   << "other"
                                                   << "";
        QTest::newRow("own folder a file") << "unset"
                                           << "file"
                                           << "";
    }
    void socketLivesWhereOnlyThisUserEnters() {
        QFETCH(QString, runtime);
        QFETCH(QString, own);
        QFETCH(QString, chosen);
        if ((runtime == u"other" || own == u"other") && !isRoot())
            QSKIP("giving a folder to another user needs root");
        const QString runtimePath = m_folder->filePath(QStringLiteral("run"));
        const QString ownPath = m_folder->filePath(QStringLiteral("own"));
        const QString target = m_folder->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkdir(target));
        // Makes `path` as `how` says.
        const auto make = [&target](const QString &path, const QString &how) {
            if (how == u"link")
                return link(target, path);
            if (how == u"file") {
                QFile file(path);
                return file.open(QIODevice::WriteOnly);
            }
            if (!QDir().mkdir(path))
                return false;
            if (how == u"other")
                return giveAway(path);
            return setMode(path, mode_t(how.toUInt(nullptr, 8)));
        };
        if (runtime == u"unset") {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimePath));
            if (runtime != u"missing")
                QVERIFY(make(runtimePath, runtime));
        }
        if (!own.isEmpty())
            QVERIFY(make(ownPath, own));
        SingleInstance::settings().ownSocketFolder = ownPath;

        const QString name = SingleInstance::userServerName();
        const QString expected =
            chosen.isEmpty()
                ? QString()
                : QDir(chosen == u"runtime" ? runtimePath : ownPath).filePath(SingleInstance::userName());
        QCOMPARE(name, expected);
        if (chosen == u"own" && own.isEmpty()) {
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(ownPath).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
        }
        // Without a folder the launcher is on its own: it neither hands over nor listens.
        SingleInstance instance(name);
        QCOMPARE(instance.listen(), !chosen.isEmpty());
    }

    // What another user could have put at the name: a listener in a folder open to others, a socket
    // that is not this user's, a link to a socket elsewhere. Nothing is handed to it, and the name is
    // not taken from it.
    void nothingGoesToAForeignListener_data() {
        QTest::addColumn<QString>("place");
        QTest::newRow("folder open to all") << "open folder";
        QTest::newRow("folder open to the group") << "group folder";
        QTest::newRow("socket someone else's") << "foreign socket";
        QTest::newRow("link to a socket elsewhere") << "link";
        QTest::newRow("folder a link to a private one") << "folder link";
    }
    void nothingGoesToAForeignListener() {
        QFETCH(QString, place);
        if (place == u"foreign socket" && !isRoot())
            QSKIP("giving a socket to another user needs root");
        QString path;
        std::unique_ptr<Eavesdropper> other;
        const QString folder = m_folder->filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        if (place == u"open folder" || place == u"group folder") {
            QVERIFY(setMode(folder, place == u"open folder" ? 01777 : 0770));
            path = QDir(folder).filePath(QStringLiteral("launcher"));
            other = std::make_unique<Eavesdropper>(path);
        } else if (place == u"foreign socket") {
            path = QDir(m_folder->path()).filePath(QStringLiteral("launcher"));
            other = std::make_unique<Eavesdropper>(path);
            QVERIFY(giveAway(path));
        } else if (place == u"link") {
            QVERIFY(setMode(folder, 01777));
            const QString elsewhere = QDir(folder).filePath(QStringLiteral("launcher"));
            other = std::make_unique<Eavesdropper>(elsewhere);
            path = m_folder->filePath(QStringLiteral("launcher"));
            QVERIFY(link(elsewhere, path));
        } else {
            QVERIFY(setMode(folder, 0700));
            const QString linked = m_folder->filePath(QStringLiteral("linked"));
            QVERIFY(link(folder, linked));
            other = std::make_unique<Eavesdropper>(QDir(folder).filePath(QStringLiteral("launcher")));
            path = QDir(linked).filePath(QStringLiteral("launcher"));
        }
        QVERIFY(other->isListening());

        SingleInstance start(path);
        QVERIFY(!start.handOver({QStringLiteral("veltrana://join/192.0.2.1:7777")}));
        QVERIFY(!start.listen());
        QCoreApplication::processEvents();
        QTest::qWait(100);
        QCOMPARE(other->connections, 0);
        QCOMPARE(other->bytes, QByteArray());
        // The second start of a real launcher against it: it hands nothing over and runs on its own.
        QCOMPARE(runChild(path, {QStringLiteral("x")}), 4);
        QTest::qWait(100);
        QCOMPARE(other->connections, 0);
    }

    // A listener that really runs as another user, at a path that looks like this user's (the socket
    // bound by this user, then served by a process that gave up to another user): the connection is
    // made, the peer is seen to be someone else, and not a byte goes to it.
    void nothingGoesToAPeerOfAnotherUser() {
        if (!isRoot())
            QSKIP("running a listener as another user needs root");
        const QString path = freshName();
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(report[0]);
            const int fd = bindSocket(path, false);
            if (fd < 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0 || ::listen(fd, 4) != 0)
                ::_exit(2);
            const char ready = 'r';
            if (::write(report[1], &ready, 1) != 1)
                ::_exit(3);
            pollfd wait{fd, POLLIN, 0};
            long received = -1; // no connection at all
            if (::poll(&wait, 1, 10000) == 1) {
                const int peer = ::accept(fd, nullptr, nullptr);
                received = 0;
                char buffer[256];
                ssize_t n = 0;
                while (peer >= 0 && (n = ::read(peer, buffer, sizeof(buffer))) > 0)
                    received += n;
            }
            if (::write(report[1], &received, sizeof(received)) != ssize_t(sizeof(received)))
                ::_exit(3);
            ::_exit(0);
        }
        ::close(report[1]);
        const auto reap = qScopeGuard([&] {
            ::close(report[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
        });
        char ready = 0;
        QCOMPARE(::read(report[0], &ready, 1), ssize_t(1));

        SingleInstance start(path);
        QVERIFY(!start.handOver({QStringLiteral("veltrana://join/192.0.2.1:7777")}));
        long received = -2;
        QCOMPARE(::read(report[0], &received, sizeof(received)), ssize_t(sizeof(received)));
        QCOMPARE(received, 0L); // connected, then left without a byte
    }

    // A runtime folder that someone else has made open, with a listener planted at the launcher's name:
    // the player's launcher listens in its own folder instead, and its second start reaches it there.
    void playersLauncherListensWhereItIsSafe() {
        const QString runtime = m_folder->filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(setMode(runtime, 01777));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        Eavesdropper planted(QDir(runtime).filePath(SingleInstance::userName()));
        QVERIFY(planted.isListening());
        SingleInstance::settings().ownSocketFolder = m_folder->filePath(QStringLiteral("own"));

        SingleInstance running(SingleInstance::userServerName());
        QVERIFY(running.serverName().startsWith(SingleInstance::settings().ownSocketFolder + u'/'));
        QVERIFY(running.listen());
        QSignalSpy spy(&running, &SingleInstance::received);
        QCOMPARE(runChild(running.serverName(), {QStringLiteral("veltrana://join/192.0.2.1:7777")}), 0);
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(planted.connections, 0);
    }

    void secondStartHandsItsArgumentsOver_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("a link") << QStringList{"veltrana://join/192.0.2.1:7777"}
                                << QStringList{"veltrana://join/192.0.2.1:7777"};
        QTest::newRow("nothing") << QStringList{} << QStringList{};
        const QStringList hostile{"a b",     "\"quoted\" \\", "",        "ёжик 🦔",
                                  "[\"x\"]", "line\nbreak",   "-token=x"};
        QTest::newRow("each argument stays whole") << hostile << hostile;
        // U+044B takes two bytes in UTF-8, so one argument is 402 bytes with its quotes and the 40
        // of them exceed 16,000. The list is then replaced by an empty one, not cut.
        const QStringList many(40, QString(200, QChar(0x044B)));
        QTest::newRow("too many to fit: none") << many << QStringList{};
    }
    void secondStartHandsItsArgumentsOver() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, received);
        SingleInstance running(freshName());
        QVERIFY(running.listen());
        QSignalSpy spy(&running, &SingleInstance::received);
        QCOMPARE(runChild(running.serverName(), arguments), 0);
        // The child may end before this thread has handled its message, so the signal is waited
        // for.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toStringList(), received);
    }

    void withNoneRunningTheStartListens_data() {
        QTest::addColumn<bool>("stale");
        QTest::newRow("nothing under the name") << false;
        QTest::newRow("socket of a killed launcher") << true;
    }
    void withNoneRunningTheStartListens() {
        QFETCH(bool, stale);
        const QString name = freshName();
        if (stale)
            QVERIFY(leaveStaleSocket(name));
        QByteArray output;
        // The child exits with 3 when it became the listener and with 0 when it handed its
        // arguments over.
        QCOMPARE(runChild(name, {QStringLiteral("veltrana://join/h:1")}, &output), 3);
        QCOMPARE(output.trimmed(), QByteArray("listening"));
        // And a start after it, with nobody listening any more, listens again.
        QCOMPARE(runChild(name, {}), 3);
    }

    void listenerKeepsItsName() {
        SingleInstance running(freshName());
        QVERIFY(running.listen());
        SingleInstance::settings().handOverLimit = 2s;
        SingleInstance second(running.serverName());
        // Not in this thread: the probe's connection is made by the system without the running one's
        // event loop.
        QVERIFY(!second.listen());
        // The refused second object must not have taken the name or removed the socket: a child
        // still reaches the first.
        QSignalSpy spy(&running, &SingleInstance::received);
        QCOMPARE(runChild(running.serverName(), {QStringLiteral("x")}), 0);
        QTRY_COMPARE(spy.size(), 1);
    }

    void junkIsDroppedUnread_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("length beyond the limit")
            << header(SingleInstance::kMaxMessage + 1) + QByteArray(10, '[');
        QTest::newRow("length of 4 GiB") << header(0xffffffffu);
        QTest::newRow("not JSON") << header(5) + "hello";
        QTest::newRow("an object") << header(9) + R"({"a":"b"})";
        QTest::newRow("a number among strings") << header(7) + R"(["a",1])";
        QTest::newRow("a null") << header(6) + "[null]";
        QTest::newRow("empty body") << header(0);
        // The slow rows promise more bytes than they send and the peer keeps the connection open,
        // so only the read limit can end them.
        QTest::newRow("slow: header only") << header(8);
        QTest::newRow("slow: half a body") << header(10) + "[\"ab";
        QTest::newRow("slow: half a header") << QByteArray(2, '\0');
    }
    void junkIsDroppedUnread() {
        QFETCH(QByteArray, bytes);
        // Short enough for the slow rows to be closed well inside the five seconds the peer waits
        // below.
        SingleInstance::settings().readLimit = 300ms;
        SingleInstance running(freshName());
        QVERIFY(running.listen());
        QSignalSpy spy(&running, &SingleInstance::received);

        QLocalSocket peer;
        QSignalSpy closed(&peer, &QLocalSocket::disconnected);
        peer.connectToServer(running.serverName());
        QVERIFY(peer.waitForConnected(5000));
        peer.write(bytes);
        QVERIFY(closed.wait(5000));
        QCOMPARE(peer.readAll(), QByteArray()); // no answer
        QCOMPARE(spy.size(), 0);

        // The listener still takes a proper message afterwards.
        QCOMPARE(runChild(running.serverName(), {QStringLiteral("after")}), 0);
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toStringList(), QStringList{QStringLiteral("after")});
    }

    void messageBoundsAndBody_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("read");
        QTest::newRow("array of strings") << QByteArray(R"(["a","б"])") << true;
        QTest::newRow("empty array") << QByteArray("[]") << true;
        QTest::newRow("nested array") << QByteArray(R"([["a"]])") << false;
        QTest::newRow("trailing junk") << QByteArray(R"(["a"]x)") << false;
        QTest::newRow("a string") << QByteArray(R"("a")") << false;
    }
    void messageBoundsAndBody() {
        QFETCH(QByteArray, body);
        QFETCH(bool, read);
        QCOMPARE(SingleInstance::readBody(body).has_value(), read);
    }

    void framedMessageFitsTheLimit() {
        // A list of n such strings takes 203n + 1 bytes of compact JSON: 202 for each, n - 1
        // commas and two brackets. That makes 4061 bytes for 20 and 4264 for 21, so these two
        // counts lie on either side of the limit.
        for (const int count : {1, 20, 21, 200}) {
            const QByteArray message = SingleInstance::frame(QStringList(count, QString(100, QChar(0x0436))));
            const quint32 length = qFromBigEndian<quint32>(message.constData());
            QCOMPARE(qsizetype(length), message.size() - 4);
            QVERIFY(length <= quint32(SingleInstance::kMaxMessage));
            const auto back = SingleInstance::readBody(message.mid(4));
            QVERIFY(back);
            // 100 × "ж" is 200 bytes of UTF-8 and 202 with its quotes: 20 fit, 21 do not.
            QCOMPARE(back->size(), count <= 20 ? count : 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
