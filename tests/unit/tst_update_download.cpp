// The update archive's download against a real HTTPS server: streaming with progress, the request as the
// network stack sends it, encoded bodies, the two time limits, the length check and what is left on disk on
// every way out.
#include "net/https_client.h"
#include "net/rate_limiter.h"
#include "tls_test_server.h"
#include "update_service_probe.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

using veltrana::test::TlsTestServer;
using Reply = TlsTestServer::Reply;
using namespace std::chrono_literals;

// Lets a Reply be a column of test data, which is stored in a QVariant. The macro specialises a Qt
// template, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(TlsTestServer::Reply)

namespace {
// Only the beginning of the text: a description follows it. The tests therefore compare with
// startsWith(), and some also require that something comes after it.
const QString kFailed = QStringLiteral("Ошибка скачивания: ");
// With the idle limit of the tests that stall, 500 ms: the text names the limit in force.
const QString kStalled = QStringLiteral("Скачивание остановлено: сервер не передавал данные 0.5 секунды");
// Differs from every body the server sends, so finding it in the target proves the failed download
// left the file alone.
const QByteArray kOldArchive = "the archive of an earlier run";

// Gives the same bytes for the same size, so a data function and its test can each build the body
// and still agree. The bytes start 0x00, 0xDD, 0xBB: for i = 1, 7919 >> 3 is 989, whose low byte
// is 0xDD. The pattern repeats every 2048 bytes, so it also compresses well.
QByteArray archiveBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The index is a qsizetype because the product outgrows a 32-bit int: at 300 KB it reaches
    // about 2.4 billion.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

QByteArray contents(const QString &path) {
    QFile file(path);
    // The marker keeps a missing file apart from an empty one and shows up in the output of a
    // failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The body as a server would send it in an encoding: zlib's with `windowBits` (31: gzip, 15: the zlib
// wrapper, -15: raw deflate), brotli or zstd.
QByteArray zlibEncoded(const QByteArray &data, int windowBits) {
    // Zeroed so that the allocator fields are null, which makes zlib use its own allocation
    // functions.
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The bound depends on the parameters set by deflateInit2(), so it is asked for after that
    // call. With this much room a single deflate() call can finish the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    // zlib's field may be declared without const, hence the cast; deflate() only reads the input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    // Anything but a finished stream gives an empty array, which encodedBodiesAreDecoded() rejects
    // before it sends it.
    return status == Z_STREAM_END ? out : QByteArray();
}
QByteArray brotliEncoded(const QByteArray &data) {
    // Used both ways: the encoder takes `size` as the room in `out` and overwrites it with the
    // number of bytes written, to which `out` is then cut.
    size_t size = BrotliEncoderMaxCompressedSize(size_t(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size_t(data.size()),
                               reinterpret_cast<const uint8_t *>(data.constData()), &size,
                               reinterpret_cast<uint8_t *>(out.data())))
        return {};
    out.resize(qsizetype(size));
    return out;
}
QByteArray zstdEncoded(const QByteArray &data) {
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    // The result is either a length or an error code in the same type, so it must pass
    // ZSTD_isError() before it is used as a size.
    const size_t size = ZSTD_compress(out.data(), size_t(out.size()), data.constData(), size_t(data.size()), 3);
    if (ZSTD_isError(size))
        return {};
    out.resize(qsizetype(size));
    return out;
}

// What one download reported. `done` is the coroutine's result, and the lists hold the callbacks'
// values in order of arrival. `callbacksOnCallerThread` also stays true when no callback ran, so
// it means something only next to a non-empty list.
struct Outcome {
    bool done = false;
    QStringList stages;
    QList<UpdateProgress> progress;
    bool callbacksOnCallerThread = true;
};
} // namespace

// One server serves all tests, while the folder, the target path and the time limits are set
// afresh by init(). Most tests choose a reply, run download() or downloadFrom(), and then check
// the Outcome together with the files left in the folder.
class TestUpdateDownload : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    // Replacing the pointer in init() deletes the previous test's folder with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_target;

    Outcome download(const Reply &reply) {
        // The handler keeps its own copy of the reply because it stays installed after this
        // function returns.
        m_server.setHandler([reply](const TlsTestServer::Request &) { return reply; });
        return downloadFrom(m_server.url(QStringLiteral("/launcher/launcher-update.zip")));
    }
    Outcome downloadFrom(const QUrl &url) {
        Outcome outcome;
        QThread *caller = QThread::currentThread();
        // waitFor() runs the event loop until the coroutine ends, so the callbacks may refer to
        // `outcome` and `caller` on this stack frame.
        outcome.done = QCoro::waitFor(UpdateServiceProbe::download(
            url, m_target,
            [&](const UpdateStage &stage) {
                outcome.stages.append(stage.text);
                // Combined with &= so that one call on a wrong thread is remembered whatever the
                // later calls do.
                outcome.callbacksOnCallerThread &= QThread::currentThread() == caller;
            },
            [&](const UpdateProgress &progress) {
                outcome.progress.append(progress);
                outcome.callbacksOnCallerThread &= QThread::currentThread() == caller;
            }));
        return outcome;
    }
    // The file is closed when `file` goes out of scope, so the bytes are on disk before the
    // download starts.
    void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        // Comes after listen(), when the server's address is settled. A server started later, as
        // in untrustedServerIsATransportFailure(), is not on this list.
        TlsTestServer::trustOnly({m_server.origin()});
    }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_target = m_dir->filePath(QStringLiteral("launcher-update.zip"));
        // The settings are shared by the whole process and some tests shorten them. They are
        // restored here rather than at the end of those tests because a failed check returns early
        // and would skip the restoring.
        UpdateService::settings().downloadHeadTimeout = UpdateService::kDownloadHeadTimeout;
        UpdateService::settings().downloadIdleTimeout = UpdateService::kDownloadIdleTimeout;
    }

    void streamsIntoPlaceWithOneRecordPerChunk_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("declared length") << false;
        QTest::newRow("no declared length") << true;
    }
    void streamsIntoPlaceWithOneRecordPerChunk() {
        QFETCH(bool, chunked);
        const QByteArray body = archiveBytes(300 * 1024);
        writeFile(m_target, kOldArchive);
        // The leftover has other contents than the new body, so appending to it instead of
        // starting anew would show in the target.
        writeFile(m_target + QStringLiteral(".part"), "left by an earlier run");
        bool leftoverGoneBeforeRequest = false;
        m_server.setHandler([&](const TlsTestServer::Request &) {
            // Looked at from inside the handler, since after the download the file is gone in any
            // case; only here can it be seen that it went before the request.
            leftoverGoneBeforeRequest = !QFile::exists(m_target + QStringLiteral(".part"));
            Reply reply = TlsTestServer::json(200, body, "application/zip");
            reply.chunked = chunked;
            // 300 KB in pieces of 64 KB makes five, four full ones and one of 44 KB, which is
            // where the minimum of five records below comes from. The delay keeps the pieces from
            // being read as one.
            reply.pieceSize = 64 * 1024;
            reply.pieceDelay = 20ms;
            return reply;
        });
        const Outcome outcome = downloadFrom(m_server.url(QStringLiteral("/launcher/launcher-update.zip")));

        QVERIFY(outcome.done);
        QVERIFY(outcome.stages.isEmpty());
        QVERIFY(outcome.callbacksOnCallerThread);
        QVERIFY(leftoverGoneBeforeRequest);
        QCOMPARE(contents(m_target), body);
        QVERIFY(!QFile::exists(m_target + QStringLiteral(".part")));
        QCOMPARE(m_dir->path(), QFileInfo(m_target).absolutePath());
        // Lists the whole folder, so a temporary file under any other ordinary name would be
        // noticed too.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("launcher-update.zip")});

        // One record per chunk as it arrived: growing, and the last one has everything.
        QVERIFY2(outcome.progress.size() >= 5, QByteArray::number(outcome.progress.size()));
        qint64 previous = 0;
        for (const UpdateProgress &record : outcome.progress) {
            // `received` is a running sum, and strict growth also rules out records that bring no
            // new bytes.
            QVERIFY(record.received > previous);
            // A total of 0 stands for an unknown length, as with a chunked reply.
            QCOMPARE(record.total, chunked ? 0 : body.size());
            previous = record.received;
        }
        QCOMPARE(outcome.progress.last().received, body.size());

        const auto &request = m_server.requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Accept"), QByteArray("application/zip, application/octet-stream"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/5.0")); // the client's own
        QVERIFY(request.body.isEmpty());
    }

    void redirectsAreFollowed() {
        m_server.setHandler([this](const TlsTestServer::Request &request) {
            if (request.target == "/moved.zip")
                return TlsTestServer::json(200, "PK-archive", "application/zip");
            Reply moved;
            moved.status = 302;
            // A relative address, to be resolved against the server that sent it. The handler then
            // recognises the second request by its target.
            moved.headers.append({QByteArray("Location"), QByteArray("/moved.zip")});
            moved.body = "elsewhere";
            return moved;
        });
        const Outcome outcome = downloadFrom(m_server.url(QStringLiteral("/launcher/launcher-update.zip")));
        QVERIFY(outcome.done);
        QCOMPARE(contents(m_target), QByteArray("PK-archive"));
        // "PK-archive" has 10 bytes and the redirect's own body has 9, so this shows that the
        // total comes from the final reply.
        QCOMPARE(outcome.progress.last().total, 10);
    }

    // The archive comes no faster than the launcher's downloads may, as the game's files do.
    void followsTheDownloadsLimit() {
        constexpr qint64 kRate = 512 * 1024;
        constexpr qint64 kBurst = 32 * 1024;
        const QByteArray body = archiveBytes(512 * 1024);
        m_server.setHandler([&](const TlsTestServer::Request &) {
            return TlsTestServer::json(200, body, "application/zip");
        });
        // Set before the clock starts. The first 32 KB may pass at once, and the other 480 KB must
        // wait for the rate of 512 KB a second.
        RateLimiter::downloads().setLimit(kRate, kBurst);
        // The limiter is shared by the process, so the guard lifts the limit even when a check
        // below returns early; the following tests would otherwise be slowed.
        const auto lifted = qScopeGuard([] { RateLimiter::downloads().setLimit(0); });
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = downloadFrom(m_server.url(QStringLiteral("/launcher/launcher-update.zip")));
        QVERIFY(outcome.done);
        QCOMPARE(contents(m_target), body);
        // The full bucket at the start and the limit's worth after it.
        const qint64 least = (body.size() - kBurst) * 1000 / kRate;
        // The bound is (524288 - 32768) * 1000 / 524288, which is 937 ms after rounding down. Only
        // a lower bound is checked, so a slow machine cannot fail the test.
        QVERIFY2(clock.elapsed() >= least, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    }

    void theRequestIsTheNetworkStacksOwn() {
        // The server sees the download's request exactly as it sees the network stack's for the same
        // header: method, target, every header in the same order, named and valued the same.
        m_server.setHandler(
            [](const TlsTestServer::Request &) { return TlsTestServer::json(200, "PK", "application/zip"); });
        // Holds an escaped space in the path and an escaped non-ASCII letter in the query, the
        // places where building the request line by hand could decode or re-encode something.
        const QUrl url(m_server.origin().toString() + QStringLiteral("/launcher/a%20b.zip?channel=beta&n=%D0%B6"));
        https::Request request;
        request.url = url;
        request.headers = {{"Accept", "application/zip, application/octet-stream"}};
        QVERIFY(QCoro::waitFor(https::exchange(request)).has_value());
        // Taken as a copy, because the next request is added to the server's list before the two
        // are compared.
        const TlsTestServer::Request stack = m_server.requests().last();
        QVERIFY(downloadFrom(url).done);
        const TlsTestServer::Request ours = m_server.requests().last();
        QCOMPARE(ours.method, stack.method);
        // Compared with the literal text as well, since two requests that spoiled the address in
        // the same way would still equal each other.
        QCOMPARE(ours.target, QByteArray("/launcher/a%20b.zip?channel=beta&n=%D0%B6"));
        QCOMPARE(ours.target, stack.target);
        // The comparison covers order and spelling, so an additional, missing or renamed header
        // fails it.
        QCOMPARE(ours.headers, stack.headers);
        QCOMPARE(ours.body, stack.body);
    }

    void encodedBodiesAreDecoded_data() {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("decoded");
        const QByteArray body = archiveBytes(300 * 1024);
        QTest::newRow("gzip") << QByteArray("gzip") << zlibEncoded(body, 31) << true;
        // The capital letter checks that the name of an encoding is matched without regard to
        // case.
        QTest::newRow("deflate") << QByteArray("Deflate") << zlibEncoded(body, 15) << true;
        // Some servers send bare deflate data under this name, so the decoder has to cope with a
        // body that lacks the zlib header.
        QTest::newRow("deflate without the zlib wrapper") << QByteArray("deflate") << zlibEncoded(body, -15)
                                                          << true;
        QTest::newRow("brotli") << QByteArray("br") << brotliEncoded(body) << true;
        QTest::newRow("zstd") << QByteArray("zstd") << zstdEncoded(body) << true;
        // An encoding outside those handled is no error: the bytes go to disk unchanged, and the
        // declared length still counts as the total.
        QTest::newRow("not offered: as it came") << QByteArray("compress") << body << false;
    }
    void encodedBodiesAreDecoded() {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, sent);
        QFETCH(bool, decoded);
        // An empty array means that the encoder failed while the rows were built, which would
        // otherwise look like a fault of the download.
        QVERIFY(!sent.isEmpty());
        const QByteArray body = archiveBytes(300 * 1024);
        Reply reply = TlsTestServer::json(200, sent, "application/zip");
        reply.headers.append({"Content-Encoding", encoding});
        reply.pieceSize = 8 * 1024; // the encoded body arrives in pieces that split its blocks
        const Outcome outcome = download(reply);
        QVERIFY2(outcome.done, qPrintable(outcome.stages.join(u'\n')));
        QCOMPARE(contents(m_target), decoded ? body : sent);
        // A decoded body's length is not the declared one: the records have no total.
        for (const UpdateProgress &record : outcome.progress)
            QCOMPARE(record.total, decoded ? 0 : sent.size());
        // Progress counts the bytes that come out of the decoder, not those that crossed the
        // network.
        QCOMPARE(outcome.progress.last().received, decoded ? body.size() : sent.size());
    }

    void aBodyThatDecodesFarBeyondItsSizeIsRefused() {
        // 32 MB of zeros in 32 KB of gzip: refused once ten megabytes have come out of it.
        Reply reply = TlsTestServer::json(200, zlibEncoded(QByteArray(32 * 1024 * 1024, '\0'), 31),
                                          "application/zip");
        reply.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        writeFile(m_target, kOldArchive);
        const Outcome outcome = download(reply);
        QVERIFY(!outcome.done);
        QCOMPARE(outcome.stages.size(), 1);
        QVERIFY2(outcome.stages[0].startsWith(kFailed), qPrintable(outcome.stages[0]));
        // The last record stays below the full 32 MB, so the refusal came while decoding and not
        // after the whole body had been unpacked.
        QVERIFY(outcome.progress.last().received < 32 * 1024 * 1024);
        QCOMPARE(contents(m_target), kOldArchive);
        QVERIFY(!QFile::exists(m_target + QStringLiteral(".part")));
    }

    void failuresLeaveNoPartialFileAndTheOldTarget_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("stage");    // the exact text, or with `contains` its beginning
        QTest::addColumn<QString>("contains"); // what the description must hold
        const QByteArray body = archiveBytes(200 * 1024);

        QTest::newRow("status 404") << TlsTestServer::json(404, "no such file", "text/plain")
                                    << QStringLiteral("Скачивание вернуло HTTP 404") << QString();
        // Sent with a complete body, so only the status can be the reason to refuse it; being a
        // 2xx code is not enough.
        QTest::newRow("status 206") << TlsTestServer::json(206, body, "application/zip")
                                    << QStringLiteral("Скачивание вернуло HTTP 206") << QString();
        // Nothing goes wrong in the transfer here: zero bytes were declared and zero came. The
        // refusal has to come from a check of its own, and the next row repeats it without a
        // declared length.
        QTest::newRow("empty body") << TlsTestServer::json(200, "", "application/zip") << kFailed
                                    << QStringLiteral("Файл обновления скачан не полностью");
        Reply emptyChunked = TlsTestServer::json(200, "", "application/zip");
        emptyChunked.chunked = true;
        QTest::newRow("empty body, no length")
            << emptyChunked << kFailed << QStringLiteral("Файл обновления скачан не полностью");
        Reply half = TlsTestServer::json(200, body, "application/zip");
        // The reply declares 204800 bytes and the connection ends after 102400.
        half.cutAfter = body.size() / 2;
        QTest::newRow("half the declared length") << half << kFailed << QString();
        Reply halfChunked = half;
        // With chunks there is no length to compare with; what gives the break away is that the
        // closing chunk never comes.
        halfChunked.chunked = true;
        halfChunked.pieceSize = 16 * 1024;
        QTest::newRow("chunked, broken off") << halfChunked << kFailed << QString();
        Reply longer = TlsTestServer::json(200, body, "application/zip");
        // Declares 204801 bytes while 204800 are sent, the smallest shortfall there can be.
        longer.headers.append({"Content-Length", QByteArray::number(body.size() + 1)});
        longer.cutAfter = body.size();
        QTest::newRow("one byte short") << longer << kFailed << QString();
    }
    void failuresLeaveNoPartialFileAndTheOldTarget() {
        QFETCH(Reply, reply);
        QFETCH(QString, stage);
        QFETCH(QString, contains);
        writeFile(m_target, kOldArchive);
        const Outcome outcome = download(reply);
        QVERIFY(!outcome.done);
        QCOMPARE(outcome.stages.size(), 1);
        // Rows with kFailed give only the beginning, so some description must follow it. Where
        // `contains` is empty the second check passes for any text, because every string contains
        // the empty one.
        if (stage == kFailed) {
            QVERIFY2(outcome.stages[0].startsWith(kFailed) && outcome.stages[0].size() > kFailed.size(),
                     qPrintable(outcome.stages[0]));
            QVERIFY2(outcome.stages[0].contains(contains), qPrintable(outcome.stages[0]));
        } else {
            QCOMPARE(outcome.stages[0], stage);
        }
        // The old archive must survive each failure, which means the target may be replaced only
        // after the new file has proved complete.
        QCOMPARE(contents(m_target), kOldArchive);
        QVERIFY(!QFile::exists(m_target + QStringLiteral(".part")));
    }

    void silenceStopsTheDownload_data() {
        QTest::addColumn<Reply>("reply");
        Reply noHead;
        noHead.silent = true;
        QTest::newRow("the head never comes") << noHead;
        Reply headOnly = TlsTestServer::json(200, archiveBytes(1000), "application/zip");
        // Nothing of the body is sent and the connection stays open, so there is no disconnect to
        // notice and only the time limit can end the wait.
        headOnly.cutAfter = 0;
        headOnly.stallAfterCut = true;
        QTest::newRow("head, then nothing") << headOnly;
        Reply stalls = headOnly;
        stalls.cutAfter = 400;
        QTest::newRow("part of the body, then nothing") << stalls;
        Reply dribbles = TlsTestServer::json(200, archiveBytes(1000), "application/zip");
        // 300 ms is within the 500 ms allowed for the head, whereas the 1000 ms between pieces is
        // twice the idle limit. The download thus gets past its first limit and must fail on the
        // second.
        dribbles.delay = 300ms;
        dribbles.pieceSize = 100;
        dribbles.pieceDelay = 1000ms;
        QTest::newRow("slower than the idle limit") << dribbles;
    }
    void silenceStopsTheDownload() {
        QFETCH(Reply, reply);
        // Both limits get the same value because every row expects one text, which names 0.5
        // seconds whichever of the two ran out.
        UpdateService::settings().downloadHeadTimeout = 500ms;
        UpdateService::settings().downloadIdleTimeout = 500ms;
        writeFile(m_target, kOldArchive);
        const Outcome outcome = download(reply);
        QVERIFY(!outcome.done);
        // Comparing the whole list also proves that the stall is reported once, without a second
        // message about the broken connection.
        QCOMPARE(outcome.stages, QStringList{kStalled});
        QCOMPARE(contents(m_target), kOldArchive);
        QVERIFY(!QFile::exists(m_target + QStringLiteral(".part")));
    }

    void slowButSteadyIsNoStall() {
        // Pieces every 150 ms for far longer than the 400 ms idle limit: the limit is per chunk. The
        // head has time for a slow handshake (a loaded machine, the sanitizer build).
        UpdateService::settings().downloadIdleTimeout = 400ms;
        UpdateService::settings().downloadHeadTimeout = 3000ms;
        Reply reply = TlsTestServer::json(200, archiveBytes(1200), "application/zip");
        reply.pieceSize = 100;
        reply.pieceDelay = 150ms;
        const Outcome outcome = download(reply);
        QVERIFY2(outcome.done, qPrintable(outcome.stages.join(u'\n')));
        // 1200 bytes in pieces of 100 give 12 records, so no two pieces were merged and each one
        // counted as a sign of life.
        QCOMPARE(outcome.progress.size(), 12);
    }

    void unwritableTargetIsAFailure() {
        // The folder in this path does not exist, so no file can be created there.
        m_target = m_dir->filePath(QStringLiteral("missing-folder/launcher-update.zip"));
        const Outcome outcome = download(TlsTestServer::json(200, "PK", "application/zip"));
        QVERIFY(!outcome.done);
        QCOMPARE(outcome.stages.size(), 1);
        QVERIFY2(outcome.stages[0].startsWith(kFailed), qPrintable(outcome.stages[0]));
        // No progress may be reported for bytes that could not be stored.
        QVERIFY(outcome.progress.isEmpty());
    }

    void addressWithoutHostIsAFailure() {
        // The manifest takes any address whose scheme is https; one without a host fails here.
        writeFile(m_target, kOldArchive);
        // Without "//" after the scheme the rest is parsed as a path, which leaves the host empty.
        // QUrl lowers the scheme's letters, so a check for https still accepts it.
        const Outcome outcome = downloadFrom(QUrl(QStringLiteral("HTTPS:ation/json; c.zip")));
        QVERIFY(!outcome.done);
        QCOMPARE(outcome.stages.size(), 1);
        QVERIFY2(outcome.stages[0].startsWith(kFailed) && outcome.stages[0].size() > kFailed.size(),
                 qPrintable(outcome.stages[0]));
        QCOMPARE(contents(m_target), kOldArchive);
        QVERIFY(!QFile::exists(m_target + QStringLiteral(".part")));
    }

    void untrustedServerIsATransportFailure() {
        // A second server with its own certificate data, which stays outside the trust set up in
        // initTestCase().
        TlsTestServer untrusted(TlsTestServer::tlsDataDir(QStringLiteral("tls-untrusted")));
        QVERIFY(untrusted.listen());
        const Outcome outcome = downloadFrom(untrusted.url(QStringLiteral("/a.zip")));
        QVERIFY(!outcome.done);
        QCOMPARE(outcome.stages.size(), 1);
        QVERIFY2(outcome.stages[0].startsWith(kFailed), qPrintable(outcome.stages[0]));
        // The handshake is refused before any HTTP is sent, so the server must not have seen a
        // request.
        QVERIFY(untrusted.requests().isEmpty());
    }
};

// Creates an application object without a GUI: the network code and waitFor() need an event loop,
// but nothing here draws.
QTEST_GUILESS_MAIN(TestUpdateDownload)
#include "tst_update_download.moc"
