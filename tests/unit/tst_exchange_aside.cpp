// An exchange made aside gives what the same exchange made by the network stack gives, the server sees the
// same request, and the thread that makes and reads it runs below the caller's.
#include "net/https_client.h"
#include "tls_test_server.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

using veltrana::test::TlsTestServer;
using Reply = TlsTestServer::Reply;

// Makes the same request through https::exchange and https::exchangeAside against a local TLS
// server and requires equal results and equal requests as the server saw them. The data rows vary
// how the answer is framed, cut off or withheld; https::exchange serves as the reference, so the
// expected details are not spelled out here. Two further tests cover a redirect and the nice value
// of the thread behind the aside exchange, read from /proc while the server is holding its answer
// back. The server listens and is trusted from initTestCase on, and its request log grows over the
// whole run.
Q_DECLARE_METATYPE(TlsTestServer::Reply)

namespace {

using Result = std::expected<https::Response, https::Failure>;

// The nice values of this process's threads named `name`.
QList<int> nicesOfThreads(const QByteArray &name) {
    // Linux lists each thread of the process as a folder under /proc/self/task, named by its
    // thread id, with the thread's name in "comm".
    QList<int> nices;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread may end between the listing and the open, so a file that does not open is
        // skipped. The name in "comm" ends with a newline, which trimmed() removes before the
        // comparison.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        // -1 is a valid nice value as well as the error return of getpriority, so only errno tells
        // them apart, and it has to be cleared first.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(task.toInt()));
        if (errno == 0)
            nices.append(nice);
    }
    return nices;
}

// Puts a result into one line so that QCOMPARE can compare two of them and print both. A failure
// shows its reason and network code but not its description; a body shows its size and first 64
// bytes.
QString shown(const Result &result) {
    if (!result)
        return QStringLiteral("failed: reason %1, network error %2")
            .arg(int(result.error().reason))
            .arg(int(result.error().network));
    return QStringLiteral("%1 [%2] %3 bytes: %4")
        .arg(result->status)
        .arg(QString::fromLatin1(result->contentType))
        .arg(result->body.size())
        .arg(QString::fromLatin1(result->body.left(64)));
}

} // namespace

class TestExchangeAside : public QObject {
    Q_OBJECT

    TlsTestServer m_server;

    https::Request request(const QString &path) const {
        https::Request sent;
        sent.url = m_server.url(path);
        sent.headers = {{"Accept", "application/json"}, {"Connection", "close"}, {"User-Agent", "Test/1.0"}};
        sent.timeout = std::chrono::seconds(10);
        // 64 KiB is the bound that the "larger than the bound" row passes by a single byte.
        sent.maxBodySize = 64 * 1024;
        return sent;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        TlsTestServer::trustOnly({m_server.origin()});
    }

    void answersAsTheNetworkStackDoes_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("succeeds");
        const QByteArray list = R"([{"name":"Север","ip":"10.0.0.1"}])";
        QTest::newRow("a list") << TlsTestServer::json(200, list, "application/json; charset=utf-8") << true;
        QTest::newRow("no content type") << TlsTestServer::json(200, list, {}) << true;
        // An HTTP error status is still a complete answer, so the exchange succeeds and the caller
        // has to look at the status.
        QTest::newRow("an error status") << TlsTestServer::json(503, "busy", "text/plain") << true;
        QTest::newRow("an empty body") << TlsTestServer::json(204, {}, {}) << true;
        Reply chunked = TlsTestServer::json(200, QByteArray(20000, 'x'), "application/json");
        chunked.chunked = true;
        // 20000 bytes in pieces of 4096 make four full pieces and a last one of 3616, so the body
        // does not end on a piece boundary.
        chunked.pieceSize = 4096;
        QTest::newRow("in chunks") << chunked << true;
        Reply untilClose = TlsTestServer::json(200, QByteArray(9000, 'y'), "application/json");
        untilClose.untilClose = true;
        QTest::newRow("until the connection closes") << untilClose << true;
        // Cut short after the head: what came of the body is the answer, as the network stack gives it.
        Reply cut = TlsTestServer::json(200, QByteArray(30000, 'z'), "application/json");
        cut.cutAfter = 10000;
        QTest::newRow("closed half-way") << cut << true;
        // Copied from the cut reply, so it also stops after 10000 bytes of 30000, but with a reset
        // in place of an ordinary close.
        Reply reset = cut;
        reset.resetAfterCut = true;
        QTest::newRow("reset half-way") << reset << true;
        QTest::newRow("larger than the bound")
            << TlsTestServer::json(200, QByteArray(64 * 1024 + 1, 'w'), "application/json") << false;
        Reply silent;
        silent.silent = true;
        QTest::newRow("nothing within the limit") << silent << false;
    }
    void answersAsTheNetworkStackDoes() {
        QFETCH(Reply, reply);
        QFETCH(bool, succeeds);
        m_server.setHandler([reply](const TlsTestServer::Request &) { return reply; });
        https::Request sent = request(QStringLiteral("/api/servers"));
        // Both exchanges have to wait out this limit, so it is shortened from 10 s to 0.7 s.
        if (reply.silent)
            sent.timeout = std::chrono::milliseconds(700);

        // The server keeps the requests of earlier rows, so this row's two are found from the
        // count taken here.
        const qsizetype before = m_server.requests().size();
        // The exchanges run one after the other, which fixes their places in the log: the network
        // stack's at "before", the aside one right after it.
        const Result stack = QCoro::waitFor(https::exchange(sent));
        const Result aside = QCoro::waitFor(https::exchangeAside(sent));
        QCOMPARE(shown(aside), shown(stack));
        QCOMPARE(aside.has_value(), succeeds);
        // shown() covers only the first 64 bytes, so the bodies are compared in full. Reading
        // stack->body is valid here, since equal lines mean that both succeeded.
        if (aside)
            QCOMPARE(aside->body, stack->body);

        // The server saw the same request twice: method, target, every header in the same order.
        QTRY_COMPARE(m_server.requests().size(), before + 2);
        const TlsTestServer::Request &first = m_server.requests()[before];
        const TlsTestServer::Request &second = m_server.requests()[before + 1];
        QCOMPARE(second.method, first.method);
        QCOMPARE(second.target, first.target);
        QCOMPARE(second.headers, first.headers);
    }

    void redirectsAreFollowedAsByTheNetworkStack() {
        m_server.setHandler([](const TlsTestServer::Request &received) {
            if (received.target == "/api/servers") {
                Reply moved = TlsTestServer::json(302, {}, {});
                // The target is a path without a host, so the client has to resolve it against the
                // address it asked.
                moved.headers.append(std::pair<QByteArray, QByteArray>("Location", "/api/servers/moved"));
                return moved;
            }
            return TlsTestServer::json(200, "[]", "application/json");
        });
        const Result aside = QCoro::waitFor(https::exchangeAside(request(QStringLiteral("/api/servers"))));
        QVERIFY2(aside.has_value(), qPrintable(shown(aside)));
        QCOMPARE(aside->status, 200);
        QCOMPARE(aside->body, QByteArray("[]"));
        QCOMPARE(m_server.requests().last().target, QByteArray("/api/servers/moved"));
    }

    void itsThreadRunsBelowTheCaller() {
        errno = 0;
        // On Linux the nice value belongs to a thread, so the thread id is asked about and not the
        // process.
        const int callerNice = getpriority(PRIO_PROCESS, id_t(gettid()));
        QCOMPARE(errno, 0);
        // Asked while the exchange is under way: its thread waits for this answer.
        std::optional<QList<int>> seen;
        m_server.setHandler([&seen](const TlsTestServer::Request &) {
            seen = nicesOfThreads("https stream");
            return TlsTestServer::json(200, "[]", "application/json");
        });
        QVERIFY(QCoro::waitFor(https::exchangeAside(request(QStringLiteral("/api/servers")))).has_value());
        // Tells a handler that did not run from one that ran and found no thread of that name,
        // which would give an empty list.
        QVERIFY(seen.has_value());
        // Exactly one such thread, 10 steps below the caller but no further than 19, the lowest
        // priority: a caller at 0 gives 10, a caller at 15 gives 19.
        QCOMPARE(*seen, QList<int>{std::min(callerNice + 10, 19)});
        // The lowering must touch the exchange's own thread only; the caller keeps its value.
        QCOMPARE(getpriority(PRIO_PROCESS, id_t(gettid())), callerNice);
    }
};

QTEST_GUILESS_MAIN(TestExchangeAside)
#include "tst_exchange_aside.moc"
