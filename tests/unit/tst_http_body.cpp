// The body reader over bytes that arrive as a connection brings them: split anywhere, into a buffer that may
// be smaller than the body, then the connection's end or a wait that runs out of time.
#include "net/http_body.h"
#include "net/tls_reader.h"

#include <QTest>

#include <limits>

Q_DECLARE_METATYPE(BodyFraming)
Q_DECLARE_METATYPE(BodyEnd)
Q_DECLARE_METATYPE(BodyTake)

namespace {

// Each wait adds the next arrival to the buffer, as much of it as there is room for (a socket keeps the
// rest for the next wait). After the last arrival the connection ends, or with `stalls` the wait fails as
// one that runs out of time does; so does a wait with no room left in the buffer.
struct Connection {
    explicit Connection(qsizetype bufferSize) : buffer(bufferSize, [] { return false; }) {}

    BodyWait more() {
        if (arrivals.isEmpty())
            return stalls ? BodyWait::Failed : BodyWait::Closed;
        const qsizetype added = buffer.append(arrivals.first());
        if (added == 0)
            return BodyWait::Failed;
        arrivals.first().remove(0, added);
        if (arrivals.first().isEmpty())
            arrivals.removeFirst();
        return BodyWait::Read;
    }
    // What the next reader of the connection gets: the bytes left unread and those still to come.
    QByteArray rest() const { return buffer.unread().toByteArray() + arrivals.join(); }

    TlsReader buffer;
    QList<QByteArray> arrivals;
    bool stalls = false;
};

// As the streamed exchanges read chunks: the trailers are left, with the connection.
BodyFraming chunks() {
    BodyFraming framing;
    framing.chunked = true;
    return framing;
}

// As the game's files read them: the trailers too, the connection kept for the next answer.
BodyFraming keptChunks(qint64 most = std::numeric_limits<qint64>::max()) {
    BodyFraming framing = chunks();
    framing.trailers = true;
    framing.most = most;
    return framing;
}

BodyFraming sized(std::optional<qint64> length) {
    BodyFraming framing;
    framing.length = length;
    return framing;
}

} // namespace

class TestHttpBody : public QObject {
    Q_OBJECT

private slots:
    // `rest` is what follows the body on the connection once the reading ends; unchecked when null.
    void readsAsFramed_data() {
        QTest::addColumn<BodyFraming>("framing");
        QTest::addColumn<QList<QByteArray>>("arrivals");
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<BodyEnd>("end");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("rest");

        const auto row = [](const char *name, const BodyFraming &framing, const QList<QByteArray> &arrivals,
                            BodyEnd end, const QByteArray &body, const QByteArray &rest = {},
                            bool stalls = false, int bufferSize = 64 * 1024) {
            QTest::newRow(name) << framing << arrivals << bufferSize << stalls << end << body << rest;
        };
        const QByteArray next = "HTTP/1.1 200 OK\r\n";
        const QByteArray twoChunks = "3\r\nabc\r\n5\r\nhello\r\n0\r\n\r\n";
        using E = BodyEnd;

        row("chunks in one read", chunks(), {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}, E::Done,
            "hello world", "\r\n");
        row("trailers read, the next answer left", keptChunks(),
            {"5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n" + next}, E::Done, "hello", next);
        row("trailers left unread", chunks(), {"5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n" + next}, E::Done,
            "hello", "X-Sum: 1\r\n\r\n" + next);
        row("lines split across reads", keptChunks(),
            {"5", "\r", "\nhel", "lo\r", "\n1", "0\r\n0123456789abcdef", "\r\n0\r", "\n\r", "\n", next},
            E::Done, "hello0123456789abcdef", next);
        row("extensions, upper case and spaces", keptChunks(),
            {"5;name=value\r\nhello\r\n A ;a=\"b;c\"\r\n0123456789\r\n0;last\r\n\r\n"}, E::Done,
            "hello0123456789", "");
        row("a long extension within the line limit", keptChunks(),
            {"5;" + QByteArray(4000, 'x') + "\r\nhello\r\n0\r\n\r\n"}, E::Done, "hello", "");
        row("a buffer smaller than the chunks, a line across its end", keptChunks(), {twoChunks + next},
            E::Done, "abchello", next, false, 7);
        row("never waits for trailers it leaves", chunks(), {"5\r\nhello\r\n0\r\n"}, E::Done, "hello", "",
            true);
        row("closed in the trailers", keptChunks(), {"5\r\nhello\r\n0\r\n"}, E::CutShort, "hello");
        row("size not hexadecimal", keptChunks(), {"5x\r\nhello\r\n0\r\n\r\n"}, E::BadChunkSize, "");
        row("no size", keptChunks(), {"\r\nhello\r\n0\r\n\r\n"}, E::BadChunkSize, "");
        row("negative size", keptChunks(), {"-5\r\nhello\r\n0\r\n\r\n"}, E::BadChunkSize, "");
        row("size past 63 bits", keptChunks(), {"10000000000000000\r\nhello"}, E::BadChunkSize, "");
        row("chunk longer than its size", keptChunks(), {"3\r\nhello\r\n0\r\n\r\n"}, E::ChunkOverrun, "hel");
        row("size line too long", keptChunks(), {QByteArray(5000, '1')}, E::LineTooLong, "");
        row("cut short in a chunk", keptChunks(), {"a\r\nhello"}, E::CutShort, "hello");
        row("cut short before the last chunk", chunks(), {"5\r\nhello\r\n"}, E::CutShort, "hello");
        row("wait fails in a chunk", chunks(), {"a\r\nhello"}, E::Failed, "hello", {}, true);
        row("chunks past the most", keptChunks(7), {twoChunks}, E::TooLarge, "abc", "hello\r\n0\r\n\r\n");
        row("chunks up to the most", keptChunks(8), {twoChunks}, E::Done, "abchello", "");

        row("length", sized(5), {"hel", "lo" + next}, E::Done, "hello", next);
        row("length zero", sized(0), {next}, E::Done, "", next);
        row("length cut short", sized(10), {"hello"}, E::CutShort, "hello");
        row("length, wait fails", sized(10), {"hello"}, E::Failed, "hello", {}, true);
        row("until the connection ends", sized(std::nullopt), {"hel", "lo"}, E::Done, "hello", "");
        row("until the connection ends, wait fails", sized(std::nullopt), {"hello"}, E::Failed, "hello", {},
            true);
    }

    void readsAsFramed() {
        QFETCH(BodyFraming, framing);
        QFETCH(QList<QByteArray>, arrivals);
        QFETCH(int, bufferSize);
        QFETCH(bool, stalls);
        QFETCH(BodyEnd, end);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, rest);

        Connection connection(bufferSize);
        connection.arrivals = arrivals;
        connection.stalls = stalls;
        QByteArray received;
        bool emptyPiece = false;
        const BodyEnd ended = readBody(
            connection.buffer, framing, [&] { return connection.more(); },
            [&](QByteArrayView piece) {
                emptyPiece = emptyPiece || piece.isEmpty();
                received += piece;
                return BodyTake::Continue;
            });
        QCOMPARE(ended, end);
        QCOMPARE(received, body);
        QVERIFY(!emptyPiece);
        if (!rest.isNull())
            QCOMPARE(connection.rest(), rest);
    }

    // Stop and Failed end the reading at the piece they answer, which stays unread.
    void endsWhereTheReceiverSays_data() {
        QTest::addColumn<BodyFraming>("framing");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<BodyTake>("take");
        QTest::addColumn<BodyEnd>("end");
        const QByteArray chunked = "5\r\nhello\r\n0\r\n\r\n";
        QTest::newRow("chunks, stop") << chunks() << chunked << BodyTake::Stop << BodyEnd::Stopped;
        QTest::newRow("chunks, failure") << keptChunks() << chunked << BodyTake::Failed << BodyEnd::Failed;
        QTest::newRow("length, stop")
            << sized(5) << QByteArray("hello") << BodyTake::Stop << BodyEnd::Stopped;
        QTest::newRow("until the end, failure")
            << sized(std::nullopt) << QByteArray("hello") << BodyTake::Failed << BodyEnd::Failed;
    }

    void endsWhereTheReceiverSays() {
        QFETCH(BodyFraming, framing);
        QFETCH(QByteArray, answer);
        QFETCH(BodyTake, take);
        QFETCH(BodyEnd, end);

        Connection connection(64 * 1024);
        connection.arrivals = {answer};
        QList<QByteArray> pieces;
        const BodyEnd ended = readBody(
            connection.buffer, framing, [&] { return connection.more(); },
            [&](QByteArrayView piece) {
                pieces.append(piece.toByteArray());
                return take;
            });
        QCOMPARE(ended, end);
        QCOMPARE(pieces, QList<QByteArray>{"hello"});
        QVERIFY(connection.rest().startsWith("hello"));
    }
};

QTEST_GUILESS_MAIN(TestHttpBody)
#include "tst_http_body.moc"
