/*
 * Tests the start of a second launcher while a first one holds the user's name: the listener takes
 * a framed list of arguments over a local socket, and the second process ends. The listener lives
 * in the test's own process and a helper executable plays the other start, so the event loop must
 * run while the helper does. Other tests write raw bytes to the socket or call the framing and
 * parsing functions directly. The settings are shared by the whole process, so they are saved
 * before a test and put back after it.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Twelve hex digits of a random UUID keep a test from meeting a running launcher or another test
// under the same name.
QString freshName() {
    return QStringLiteral("veltrana-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Builds the big-endian length that precedes a message body: header(5) gives the bytes 00 00 00
// 05.
QByteArray header(quint32 length) {
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

// A socket file that no process listens on any more, as a launcher that was killed leaves it.
bool leaveStaleSocket(const QString &name) {
    // Qt places a local server's plain name in the temporary directory, so the file must lie there
    // to be in the listener's way.
    const QByteArray path = QFile::encodeName(QDir(QDir::tempPath()).filePath(name));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // bind() creates the socket file. Without listen() no connection is accepted, and close()
    // leaves the file in place, which is the state wanted.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFile::exists(QString::fromLocal8Bit(path));
}

} // namespace

// Two real launcher starts: the first listens under the user's name, the second hands its arguments over
// and ends. The listener reads what comes over the socket as outside input.
class TestSingleInstance : public QObject {
    Q_OBJECT

    SingleInstance::Settings m_settings;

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
    void init() { m_settings = SingleInstance::settings(); }
    void cleanup() { SingleInstance::settings() = m_settings; }

    void userNameIsStableAndPrivate() {
        const QString name = SingleInstance::userServerName();
        QCOMPARE(name, SingleInstance::userServerName());
        QVERIFY(name.startsWith(QStringLiteral("veltrana-launcher-")));
        QVERIFY(!name.contains(QDir::homePath()));
        // QDir::homePath() reads HOME, so a changed value stands for another user. It is put back
        // before the check, since a failing QVERIFY returns at once.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/elsewhere/other-user");
        const QString other = SingleInstance::userServerName();
        qputenv("HOME", home);
        QVERIFY(other != name);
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
