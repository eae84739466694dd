#pragma once

// The reading side of a TLS connection that a worker thread reads itself with blocking waits, into one
// buffer of its own (and the sending of its requests, with the same waits), and the head of an HTTP/1
// answer read that way: the game's files and the streamed exchanges read their answers with them.

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>

#include <functional>
#include <optional>

class QSslSocket;
class RateLimiter;

class TlsReader {
public:
    enum class Wait { Ready, TimedOut, Closed, Stopped };
    // The longest a blocking wait holds before `stopped` is asked again.
    static constexpr int kSliceMs = 50;
    // The next slice of a wait until `deadline`: kSliceMs, or what is left when that is less.
    static int slice(const QDeadlineTimer &deadline) {
        return int(qMin<qint64>(kSliceMs, qMax<qint64>(1, deadline.remainingTime())));
    }

    // The most a connection's socket holds read and decrypted for the reader to take: each socket a reader
    // reads is given this read buffer size. Without a bound, one wait reads on for as long as the server
    // sends faster than the socket decrypts, however slowly the reader's receiver takes what it has (a
    // disk that is busy, say), and holds all of it in memory.
    static constexpr qint64 kSocketBufferSize = 1024 * 1024;

    // `stopped` is asked between the slices of every wait; once it says yes, the wait ends Stopped.
    TlsReader(qsizetype bufferSize, std::function<bool()> stopped);

    // With a limiter (which outlives the reader), `fill` reads no faster than it allows, together with
    // every other reader that draws from it: while the bucket is empty the socket is not read, and both
    // its read buffer and, while there is a limit, the system's receive buffer are kept as small as the
    // limiter asks, so that the server is held back by the connection's own flow control and little
    // piles up on the way. Without one (the default) reads are as fast as the socket gives.
    void setRateLimiter(RateLimiter *limiter) { m_limiter = limiter; }
    // The system's receive buffer of the connection read now was fixed for a limit: the system no longer
    // tunes it, so without a limit a new connection is faster.
    bool receiveBufferFixed() const { return m_receiveBufferFixed; }

    // The bytes read and not yet taken.
    QByteArrayView unread() const { return {m_buffer.constData() + m_begin, m_end - m_begin}; }
    void take(qsizetype count) { m_begin += count; }
    // Forgets what is unread, for a connection of its own.
    void clear() {
        m_begin = m_end = 0;
        m_bufferSize = 0;
        m_receiveBufferFixed = false;
    }
    // The whole buffer as room to work in, while nothing is unread.
    char *room() { return m_buffer.data(); }
    qsizetype size() const { return m_buffer.size(); }

    // Reads what `socket` holds after the unread bytes, waiting until `deadline`, in slices, for something
    // (with a rate limiter, only once the socket holds something does it wait for the limiter's leave,
    // and then it reads: that wait never ends it TimedOut). Closed: the connection has ended, or broken
    // (its error says which).
    Wait fill(QSslSocket &socket, const QDeadlineTimer &deadline);
    // Adds as many of `bytes` after the unread ones as there is room for, as `fill` adds what a socket holds,
    // and gives how many that was: for bytes that come some other way than from a socket.
    qsizetype append(QByteArrayView bytes);
    // Writes `bytes` to `socket` and waits until `deadline`, in the same slices, until all are sent.
    // Ready once they are; Closed when the connection cannot take them.
    Wait send(QSslSocket &socket, const QByteArray &bytes, const QDeadlineTimer &deadline);
    // The unread bytes up to the first CRLF, taken with it; nothing while no whole line is there.
    std::optional<QByteArrayView> takeLine();
    // The unread head before the empty line that ends it, taken with it; nothing while it is incomplete.
    std::optional<QByteArray> takeHead();

private:
    // Moves the unread bytes to the start of the buffer when they reach its end, or forgets the buffer's
    // taken bytes when all are.
    void makeRoom();
    // The unread bytes before the first `end`, taken with it; nothing while no `end` is there.
    std::optional<QByteArrayView> takeUpTo(QByteArrayView end);

    // How much of what `socket` holds may be read now, at most `room`: 0 once stopped or when it holds
    // nothing. Waits for the rate limiter's leave.
    qint64 allowed(QSslSocket &socket, qint64 room);

    std::function<bool()> m_stopped;
    RateLimiter *m_limiter = nullptr;
    qint64 m_bufferSize = 0; // the socket's buffers as the limiter last asked for them; 0: not yet
    bool m_receiveBufferFixed = false;
    QByteArray m_buffer;
    qsizetype m_begin = 0; // unread bytes of m_buffer are [m_begin, m_end)
    qsizetype m_end = 0;
};

// What an HTTP/1 answer's head says of its body and of the connection.
struct ResponseHead {
    int status = 0;
    bool keepAlive = true;        // the connection stays open after the answer (HTTP/1.1, no "close")
    std::optional<qint64> length; // Content-Length, unless the body comes in chunks
    bool chunked = false;
    QByteArray location;
    QByteArray contentEncoding;
    QByteArray contentRange;
    QByteArray contentType; // as received, the values of several joined by ", "; empty when absent
    QByteArray etag;        // the ETag header as received (its quotes kept), empty when absent
};

// The head's fields; nothing when it is not an HTTP/1 answer's head or its framing is not understood (a
// Content-Length that is no number or differs from another, a transfer coding other than chunked).
std::optional<ResponseHead> parseResponseHead(const QByteArray &head);
