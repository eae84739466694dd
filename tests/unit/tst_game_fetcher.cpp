// The game's file fetcher against an HTTPS server in the test process: whole files and continued ones,
// kept-alive connections, the ways an answer goes wrong, and stopping.
#include "test_files.h"
#include "tls_test_server.h"

#include "game/game_fetcher.h"
#include "net/https_client.h"
#include "net/rate_limiter.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using veltrana::test::randomBytes;
using veltrana::test::TlsTestServer;
using Kind = game::FetchResult::Kind;
using Header = std::pair<QByteArray, QByteArray>;

// Drives game::Fetcher against local TLS servers and checks each FetchResult together with the
// bytes left in the unfinished file and the requests the server logged. A typical test sets a
// handler, often built on ranged(), starts a fetch from request() and compares the digest and the
// file with m_content. The failing answers share one table, while connection reuse, certificates,
// stopping, rate limiting and destruction have tests of their own. The main server and its log
// live through the whole run, so tests count requests from a number taken beforehand; the download
// folder is new for each test and data row.
Q_DECLARE_METATYPE(TlsTestServer::Reply)

namespace {

using namespace std::chrono_literals;

QByteArray digest(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A file that cannot be opened gives an empty array, the same as an empty file, so a test that
// relies on something being there has to check for that separately.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly replaces what the file held, and a short write counts as a failure, so a
// test does not start from a damaged kept part.
bool writeDownloaded(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The answer of a server that honours ranges of the form "bytes=N-".
TlsTestServer::Reply ranged(const TlsTestServer::Request &request, const QByteArray &content) {
    TlsTestServer::Reply reply;
    reply.headers.append(Header("Content-Type", "application/octet-stream"));
    const QByteArray range = request.header("Range");
    if (range.startsWith("bytes=") && range.endsWith('-')) {
        // Takes off the six characters of "bytes=" and the closing dash: "bytes=1000-" has 11
        // characters, so mid(6, 4) leaves "1000".
        const qint64 from = range.mid(6, range.size() - 7).toLongLong();
        reply.status = 206;
        // The last position in Content-Range is inclusive, hence the size minus one: 100 bytes
        // asked for from 40 give "bytes 40-99/100" and a body of 60 bytes.
        reply.headers.append(Header("Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                                         QByteArray::number(content.size() - 1) + '/' +
                                                         QByteArray::number(content.size())));
        reply.body = content.mid(from);
    } else {
        // Without a range of that form the whole content goes out under the reply's default
        // status. completes() uses this to play a server that ignores ranges.
        reply.body = content;
    }
    return reply;
}

} // namespace

class TestGameFetcher : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    // Held by pointer so that init() can replace it; the old folder and its files go away with the
    // old object.
    std::unique_ptr<QTemporaryDir> m_dir;
    const QByteArray m_content = randomBytes(1536 * 1024 + 17, 7); // three reads' worth and an odd end

    QString downloaded(const QString &name = QStringLiteral("download")) const {
        return m_dir->filePath(name);
    }

    // "have" is how much of the unfinished file to continue from. The size is that of m_content
    // whatever the server sends, which is what makes the longer and shorter answers in fails()
    // wrong.
    game::FetchRequest request(const QString &path, qint64 have = 0) const {
        return {m_server.url(path), downloaded(), have, m_content.size(), {}, {}};
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        TlsTestServer::trustOnly({m_server.origin()});
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The whole file or its rest, however the server frames it; the digest always covers all of it.
    void completes_data() {
        QTest::addColumn<QByteArray>("kept");  // in the unfinished file beforehand
        QTest::addColumn<qint64>("have");      // of which the fetcher is told to keep this much
        QTest::addColumn<bool>("honourRange"); // the server answers a range with 206, else with 200
        QTest::addColumn<TlsTestServer::Reply>("framing");

        // The size is odd, 1572881, so half is 786440 and the rest is one byte longer; mixing up
        // the two parts would show in the counts.
        const qint64 half = m_content.size() / 2;
        const TlsTestServer::Reply plain;
        TlsTestServer::Reply chunked;
        chunked.chunked = true;
        // 15 full pieces of 100000 bytes and one of 72881, so the chunks do not line up with the
        // half or the end of the file.
        chunked.pieceSize = 100000;
        TlsTestServer::Reply untilClose;
        untilClose.untilClose = true;
        TlsTestServer::Reply dripping;
        dripping.pieceSize = 70000;
        // The head arrives in parts too, so the fetcher cannot count on finding all the headers in
        // its first read.
        dripping.headInPieces = true;

        QTest::newRow("whole") << QByteArray() << qint64(0) << true << plain;
        QTest::newRow("rest of a kept part") << m_content.left(half) << half << true << plain;
        // 5000 bytes of "x" lie past the part to keep. They have to be cut off before the rest is
        // written, or they would spoil the content.
        QTest::newRow("part longer than kept is cut back")
            << m_content.left(half) + QByteArray(5000, 'x') << half << true << plain;
        // The kept part is wrong data on purpose. A 200 brings the file from its first byte, so
        // both the file and the digest have to begin again; anything left of the old part would
        // show.
        QTest::newRow("200 to a range starts over") << QByteArray(half, 'x') << half << false << plain;
        QTest::newRow("chunked") << QByteArray() << qint64(0) << true << chunked;
        QTest::newRow("chunked rest") << m_content.left(half) << half << true << chunked;
        QTest::newRow("ends where the connection does") << QByteArray() << qint64(0) << true << untilClose;
        QTest::newRow("head and body drip") << QByteArray() << qint64(0) << true << dripping;
    }

    void completes() {
        QFETCH(QByteArray, kept);
        QFETCH(qint64, have);
        QFETCH(bool, honourRange);
        QFETCH(TlsTestServer::Reply, framing);
        // For an empty part no file is made, so the fetcher has to create it itself.
        if (!kept.isEmpty())
            QVERIFY(writeDownloaded(downloaded(), kept));
        const qsizetype before = m_server.requests().size();
        m_server.setHandler([this, framing, honourRange](const TlsTestServer::Request &request) {
            TlsTestServer::Reply reply = framing;
            // An empty request has no Range header, so ranged() gives the whole content even
            // though the fetcher asked for a part.
            const TlsTestServer::Reply content =
                honourRange ? ranged(request, m_content) : ranged(TlsTestServer::Request{}, m_content);
            // Only the status, headers and body are replaced; the chunking, piece size and other
            // framing of the row stay as they are.
            reply.status = content.status;
            reply.headers = content.headers;
            reply.body = content.body;
            return reply;
        });
        game::Fetcher fetcher(1, 5s, 5s);
        const game::FetchResult result =
            QCoro::waitFor(fetcher.fetch(request(QStringLiteral("/game/file"), have)));

        // Compared before the kind, so that an unexpected failure prints its own message.
        QCOMPARE(result.error, QString());
        QCOMPARE(result.kind, Kind::Done);
        QCOMPARE(result.sha256, digest(m_content));
        QCOMPARE(contentOf(downloaded()), m_content);
        // One fetch is one request: a second attempt behind the scenes would show here even if the
        // file came out right.
        QCOMPARE(m_server.requests().size(), before + 1);
        const TlsTestServer::Request &sent = m_server.requests().last();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.target, QByteArray("/game/file"));
        // Keeping 786440 bytes has to send "bytes=786440-". For a file from the start the header
        // must be absent, which reads as an empty array.
        QCOMPARE(sent.header("Range"), have > 0 ? "bytes=" + QByteArray::number(have) + '-' : QByteArray());
        QCOMPARE(sent.header("Accept"), QByteArray("application/octet-stream"));
        // The test server's port is not the HTTPS default, so the Host header has to name it.
        QVERIFY(sent.header("Host").endsWith(':' + QByteArray::number(m_server.origin().port())));
        QVERIFY(fetcher.received() > 0);
        // Counts what came over the network, not the size of the file: a continued fetch answered
        // with 206 counts 786441 bytes, the same one answered with 200 counts all 1572881.
        QCOMPARE(fetcher.received(), m_content.size() - (honourRange ? have : 0));
    }

    // Several files over one connection, and a fresh one when the server has closed the kept one.
    void keepsConnectionAlive_data() {
        QTest::addColumn<bool>("serverCloses"); // after each answer, without saying so
        QTest::addColumn<int>("connections");
        QTest::newRow("kept") << false << 1;
        QTest::newRow("closed by the server") << true << 3;
    }

    void keepsConnectionAlive() {
        QFETCH(bool, serverCloses);
        QFETCH(int, connections);
        // A server of its own, so that the connection count starts from zero.
        TlsTestServer server;
        QVERIFY(server.listen());
        // Added to the trusted origins and not set in their place, so the shared server stays
        // trusted for the tests that follow.
        https::trust().origins.append(server.origin());
        QHash<QByteArray, QByteArray> files;
        for (int i = 0; i < 3; ++i)
            files.insert("/game/" + QByteArray::number(i), randomBytes(200000 + i * 4, quint32(i)));
        server.setHandler([&](const TlsTestServer::Request &request) {
            TlsTestServer::Reply reply = ranged(request, files.value(request.target));
            // The cut falls exactly at the end of the body, so the file is complete and no header
            // tells of the close. The fetcher can find out only when it turns to the connection
            // for the next file.
            if (serverCloses)
                reply.cutAfter = reply.body.size(); // all of it, then the connection closes
            return reply;
        });
        // One connection at most and one fetch at a time, so the number of connections the server
        // counts shows directly whether the kept one was used again.
        game::Fetcher fetcher(1, 5s, 5s);
        for (int i = 0; i < 3; ++i) {
            const QByteArray path = "/game/" + QByteArray::number(i);
            const QString target = downloaded(QString::number(i));
            game::FetchRequest asked{
                server.url(QString::fromLatin1(path)), target, 0, files[path].size(), {}, {}};
            const game::FetchResult result = QCoro::waitFor(fetcher.fetch(asked));
            QCOMPARE(result.error, QString());
            QCOMPARE(result.kind, Kind::Done);
            QCOMPARE(result.sha256, digest(files[path]));
            QCOMPARE(contentOf(target), files[path]);
        }
        https::trust().origins.removeAll(server.origin());
        QCOMPARE(server.connections(), connections);
        // Still three requests when the server closes each time: opening a new connection must not
        // make the server see a file asked for twice.
        QCOMPARE(server.requests().size(), 3);
    }

    void fails_data() {
        QTest::addColumn<TlsTestServer::Reply>("reply");
        QTest::addColumn<qint64>("have");
        QTest::addColumn<QString>("error"); // a part of the message
        QTest::addColumn<int>("status");

        const auto with = [&](int status, QByteArray body = {}) {
            TlsTestServer::Reply reply;
            reply.status = status;
            // Tells a body left out from an empty one: the default argument is null and stands for
            // m_content, while "" is empty but not null and is sent as an empty body.
            reply.body = body.isNull() ? m_content : body;
            return reply;
        };
        TlsTestServer::Reply cut = with(200);
        cut.cutAfter = 300000;
        TlsTestServer::Reply reset = cut;
        reset.resetAfterCut = true;
        // Four bytes too many. The three longer replies differ in how the end of the body is
        // marked, so the size has to be checked however the answer is framed.
        TlsTestServer::Reply longer = with(200, m_content + "more");
        TlsTestServer::Reply longerUntilClose = longer;
        longerUntilClose.untilClose = true;
        TlsTestServer::Reply longerChunked = longer;
        longerChunked.chunked = true;
        longerChunked.pieceSize = 200000;
        // Stops after the same 300000 bytes as the cut reply but leaves the connection open, so
        // only a time limit can end the fetch.
        TlsTestServer::Reply stalled = cut;
        stalled.stallAfterCut = true;
        TlsTestServer::Reply silent = with(200);
        silent.silent = true;
        TlsTestServer::Reply chunkedCut = cut;
        chunkedCut.chunked = true;
        chunkedCut.pieceSize = 100000;
        TlsTestServer::Reply redirect = with(302, "");
        redirect.headers.append(Header("Location", "/elsewhere"));
        // The body is the right rest for a fetch that keeps 1000 bytes, but the header says it
        // starts at 0. Trusting the status alone would accept it.
        TlsTestServer::Reply wrongRange = with(206, m_content.mid(1000));
        wrongRange.headers.append(Header("Content-Range", "bytes 0-1000/1000"));
        TlsTestServer::Reply shorter = with(200, m_content.left(1000));

        const QString incomplete = QStringLiteral("скачан не полностью");
        const QString tooLong = QStringLiteral("больше указанных в манифесте %1 байт").arg(m_content.size());
        const QString silentServer = QStringLiteral("сервер не отвечает");
        // The status is 200 in the cut rows because the head had arrived before the body broke
        // off; the result reports both the failure and that status.
        QTest::newRow("cut short") << cut << qint64(0) << incomplete << 200;
        QTest::newRow("reset") << reset << qint64(0) << incomplete << 200;
        QTest::newRow("chunked cut short") << chunkedCut << qint64(0) << incomplete << 200;
        QTest::newRow("whole but shorter") << shorter << qint64(0) << incomplete << 200;
        QTest::newRow("longer declared") << longer << qint64(0) << tooLong << 200;
        QTest::newRow("longer until close") << longerUntilClose << qint64(0) << tooLong << 200;
        QTest::newRow("longer chunked") << longerChunked << qint64(0) << tooLong << 200;
        QTest::newRow("404") << with(404, "missing") << qint64(0) << QStringLiteral("HTTP 404") << 404;
        QTest::newRow("416") << with(416, "") << qint64(1000) << QStringLiteral("HTTP 416") << 416;
        // The Location points to the same trusted server, and the fetch fails all the same:
        // redirects are refused as such, not for where they lead.
        QTest::newRow("redirect") << redirect << qint64(0)
                                  << QStringLiteral("перенаправления не поддерживаются") << 302;
        QTest::newRow("range not asked for")
            << wrongRange << qint64(1000) << QStringLiteral("диапазон") << 206;
        QTest::newRow("stalls") << stalled << qint64(0) << silentServer << 200;
        // No head came at all, so there is no status to report and it stays 0.
        QTest::newRow("never answers") << silent << qint64(0) << silentServer << 0;
    }

    void fails() {
        QFETCH(TlsTestServer::Reply, reply);
        QFETCH(qint64, have);
        QFETCH(QString, error);
        QFETCH(int, status);
        // The file gets exactly "have" bytes, so the part the fetcher is told to keep really
        // exists.
        if (have > 0)
            QVERIFY(writeDownloaded(downloaded(), m_content.left(have)));
        m_server.setHandler([reply](const TlsTestServer::Request &) { return reply; });
        // Short limits, because the stalled and silent rows have to wait one out.
        game::Fetcher fetcher(1, 1s, 300ms);
        const game::FetchResult result =
            QCoro::waitFor(fetcher.fetch(request(QStringLiteral("/game/file"), have)));
        QCOMPARE(result.kind, Kind::Failed);
        // The table gives only a part of the message, so the wording around it may change without
        // breaking the row.
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        QCOMPARE(result.status, status);
        // A failed fetch gives no digest, so a partial file cannot be taken for a finished one by
        // its hash.
        QVERIFY(result.sha256.isEmpty());
        // Whatever arrived never goes past the size the manifest gives.
        QVERIFY(QFileInfo(downloaded()).size() <= m_content.size());
    }

    // The user reads the limit that ran out in whole seconds: 0.3 s is "1 с".
    void timeoutNamesWholeSeconds() {
        TlsTestServer::Reply stalled;
        stalled.body = m_content;
        // Some of the body arrives first, so the limit runs out in the middle of the transfer and
        // not while waiting for the head.
        stalled.cutAfter = 1000;
        stalled.stallAfterCut = true;
        m_server.setHandler([stalled](const TlsTestServer::Request &) { return stalled; });
        game::Fetcher fetcher(1, 1s, 300ms);
        const game::FetchResult result = QCoro::waitFor(fetcher.fetch(request(QStringLiteral("/game/file"))));
        QCOMPARE(result.kind, Kind::Failed);
        // 300 ms is rounded up; cutting it down to whole seconds would tell the user "0 с".
        QCOMPARE(result.error, QStringLiteral("сервер не отвечает 1 с"));
    }

    void refusesUntrustedCertificate() {
        // Uses another set of TLS files. Its origin is added to the trusted ones below, so the
        // refusal has to come from the certificate and not from an unknown address.
        TlsTestServer impostor(TlsTestServer::tlsDataDir(QStringLiteral("tls-untrusted")));
        QVERIFY(impostor.listen());
        https::trust().origins.append(impostor.origin()); // trusted the build's authority, still not its own
        impostor.setHandler(
            [&](const TlsTestServer::Request &request) { return ranged(request, m_content); });
        game::Fetcher fetcher(1, 5s, 5s);
        game::FetchRequest asked{
            impostor.url(QStringLiteral("/game/file")), downloaded(), 0, m_content.size(), {}, {}};
        const game::FetchResult result = QCoro::waitFor(fetcher.fetch(asked));
        https::trust().origins.removeAll(impostor.origin());
        QCOMPARE(result.kind, Kind::Failed);
        // Status 0 and an empty request log mean that the fetch ended before any request was sent
        // to this server.
        QCOMPARE(result.status, 0);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(impostor.requests().isEmpty());
    }

    // stop() ends the fetch under way long before the server is done, with what came kept on disk.
    void stopsMidTransfer() {
        m_server.setHandler([this](const TlsTestServer::Request &request) {
            TlsTestServer::Reply reply = ranged(request, m_content);
            // Slows the answer down: 1572881 bytes make 97 pieces, which at 20 ms apart take
            // nearly two seconds, leaving time to stop in the middle.
            reply.pieceSize = 16 * 1024;
            reply.pieceDelay = 20ms;
            return reply;
        });
        // The place this transfer will take in the server's log, used below to look up its
        // progress.
        const qsizetype index = m_server.requests().size();
        game::Fetcher fetcher(1, 5s, 5s);
        auto task = fetcher.fetch(request(QStringLiteral("/game/file")));
        // The fetch already runs while this loop waits, before its task is awaited. Stopping
        // before the first bytes would leave nothing on disk to check.
        QTRY_VERIFY(fetcher.received() > 0);
        fetcher.stop();
        const game::FetchResult result = QCoro::waitFor(std::move(task));
        QCOMPARE(result.kind, Kind::Stopped);
        // The server still had data to send, so the fetch ended because of stop() and not because
        // the file was complete.
        QVERIFY(m_server.progress().at(index).written < m_server.progress().at(index).total);
        const QByteArray kept = contentOf(downloaded());
        QVERIFY(!kept.isEmpty());
        // What is kept has to be an unbroken beginning of the file, as long as received() says.
        // Only then can its size be used as the starting point of the next fetch.
        QCOMPARE(kept, m_content.left(kept.size()));
        QCOMPARE(qint64(kept.size()), fetcher.received());

        // A fetch asked for after the stop runs as usual, and continues the unfinished file.
        m_server.setHandler(
            [this](const TlsTestServer::Request &request) { return ranged(request, m_content); });
        const game::FetchResult again =
            QCoro::waitFor(fetcher.fetch(request(QStringLiteral("/game/file"), kept.size())));
        QCOMPARE(again.kind, Kind::Done);
        // The digest covers the part kept from the stopped fetch as well, though this fetch
        // received only the rest.
        QCOMPARE(again.sha256, digest(m_content));
    }

    // Two connections drawing from one limiter read no faster together than it allows, and a new limit
    // holds at once for the fetches under way: lifted, the rest comes as fast as the server sends it.
    void followsTheRateLimit() {
        constexpr qint64 kRate = 256 * 1024;
        constexpr qint64 kBurst = 32 * 1024;
        constexpr qint64 kMeasured = 256 * 1024;
        const QByteArray first = randomBytes(1536 * 1024, 11);
        const QByteArray second = randomBytes(1536 * 1024, 12);
        m_server.setHandler([&](const TlsTestServer::Request &request) {
            return ranged(request, request.target.endsWith("first") ? first : second);
        });
        // Declared before the fetcher, which is given its address, so it is destroyed after the
        // fetcher.
        RateLimiter limiter;
        limiter.setLimit(kRate, kBurst);
        game::Fetcher fetcher(2, 5s, 5s, &limiter);
        auto one = fetcher.fetch({m_server.url(QStringLiteral("/game/first")),
                                  downloaded(QStringLiteral("1")),
                                  0,
                                  first.size(),
                                  {},
                                  {}});
        auto two = fetcher.fetch({m_server.url(QStringLiteral("/game/second")),
                                  downloaded(QStringLiteral("2")),
                                  0,
                                  second.size(),
                                  {},
                                  {}});
        // Lets 64 KiB through first, twice the burst, so that the measurement does not begin with
        // the allowance that was ready at the start.
        QTRY_VERIFY(fetcher.received() >= 2 * kBurst);

        QElapsedTimer clock;
        clock.start();
        const qint64 from = fetcher.received();
        // At 256 KiB/s this amount takes about a second; the ten seconds only keep a stuck
        // transfer from hanging the test.
        QTRY_VERIFY_WITH_TIMEOUT(fetcher.received() >= from + kMeasured, 10000);
        // At most the bucket and a grant in flight on each connection beyond the limit's worth.
        const qint64 least = (kMeasured - 3 * kBurst) * 1000 / kRate;
        // The least time is (262144 - 98304) * 1000 / 262144 = 625 ms, not the full second: the
        // three bursts taken off are the bucket and one grant for each of the two connections.
        // Only too fast a transfer fails here.
        QVERIFY2(clock.elapsed() >= least, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));

        // Zero lifts the limit. Both fetches are still running, so they have to notice the change
        // without being started again.
        limiter.setLimit(0);
        clock.restart();
        const game::FetchResult done = QCoro::waitFor(std::move(one));
        const game::FetchResult alsoDone = QCoro::waitFor(std::move(two));
        QCOMPARE(done.kind, Kind::Done);
        QCOMPARE(done.sha256, digest(first));
        QCOMPARE(alsoDone.kind, Kind::Done);
        QCOMPARE(alsoDone.sha256, digest(second));
        // Over 2.5 MiB were left: ten seconds at the old limit.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    }

    // Destroying the fetcher ends the fetch under way and those still queued.
    void destroyedWithFetchesQueued() {
        // The server takes the request but does not answer, so the first fetch holds the only
        // connection and the second has to wait in the queue.
        m_server.setHandler([](const TlsTestServer::Request &) {
            TlsTestServer::Reply reply;
            reply.silent = true;
            return reply;
        });
        const qsizetype before = m_server.requests().size();
        // Held by pointer so that it can be destroyed in the middle of the test. The limits of 60
        // s are long enough that a time-out does not end the fetches first.
        auto fetcher = std::make_unique<game::Fetcher>(1, 60s, 60s);
        auto first = fetcher->fetch(request(QStringLiteral("/game/a")));
        game::FetchRequest second = request(QStringLiteral("/game/b"));
        // A file of its own, since request() gives both fetches the same path.
        second.unfinishedPath = downloaded(QStringLiteral("b"));
        auto queued = fetcher->fetch(second);
        // Once the server has logged the request, the first fetch is certainly under way and not
        // merely queued when the fetcher goes.
        QTRY_COMPARE(m_server.requests().size(), before + 1);
        fetcher.reset();
        // The tasks outlive the fetcher and are awaited only after it is gone; each still has to
        // finish with a result, or this line would wait forever.
        QCOMPARE(QCoro::waitFor(std::move(first)).kind, Kind::Stopped);
        QCOMPARE(QCoro::waitFor(std::move(queued)).kind, Kind::Stopped);
        // The queued fetch ended without its request reaching the server.
        QCOMPARE(m_server.requests().size(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestGameFetcher)
#include "tst_game_fetcher.moc"
