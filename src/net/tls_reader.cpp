/*
 * Moves bytes from a TLS socket into one buffer of fixed size and hands them out from its front.
 * fill and append call makeRoom and then write at m_end, while the take methods only advance
 * m_begin. Views given out point into that buffer, so they hold only until the next fill or
 * append, which may move or overwrite the bytes. fill and send wait in short slices so that
 * m_stopped is asked often. parseResponseHead keeps no state and works on a head already copied
 * out.
 */
#include "net/tls_reader.h"

#include "net/rate_limiter.h"

#include <QList>
#include <QSslSocket>

#include <cstring>

// `stopped` must be callable: fill and send call it without checking for an empty function.
TlsReader::TlsReader(qsizetype bufferSize, std::function<bool()> stopped)
    : m_stopped(std::move(stopped)), m_buffer(bufferSize, Qt::Uninitialized) {}

void TlsReader::makeRoom() {
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_end == m_buffer.size()) {
        // With size 100 and unread bytes at 60 to 100, 40 bytes move to the front and 60 become
        // free. The ranges may overlap, hence memmove. A buffer full of unread bytes gains no
        // room, so the caller must take some before the next fill.
        std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, size_t(m_end - m_begin));
        m_end -= m_begin;
        m_begin = 0;
    }
}

qint64 TlsReader::allowed(QSslSocket &socket, qint64 room) {
    // The limit in force now, for what piles up in the socket from here on: in its read buffer, and in
    // the system's, which would otherwise grow and let the sender run ahead of the reads for a while.
    const bool limited = m_limiter->limit() > 0;
    // Acts only when the size changes; m_bufferSize is 0 after clear, so a new connection is
    // always set up on its first read.
    if (const qint64 size = m_limiter->readBufferSize(kSocketBufferSize); size != m_bufferSize) {
        m_bufferSize = size;
        socket.setReadBufferSize(size);
        // A connection that never had a limit keeps the system's own tuning; once fixed, the size
        // has to follow later changes, including the limit's removal.
        if (limited || m_receiveBufferFixed) {
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(size));
            m_receiveBufferFixed = true;
        }
    }
    if (!limited)
        return room;
    // Asking only for bytes already here keeps tokens from being tied up while the socket is idle:
    // room for 32,768 with 5,000 held asks for 5,000.
    const qint64 held = socket.bytesAvailable();
    return held > 0 ? m_limiter->take(qMin(room, held), m_stopped) : 0;
}

TlsReader::Wait TlsReader::fill(QSslSocket &socket, const QDeadlineTimer &deadline) {
    makeRoom();
    for (;;) {
        if (m_stopped())
            return Wait::Stopped;
        const qint64 room = m_buffer.size() - m_end;
        qint64 read = 0;
        if (!m_limiter) {
            read = socket.read(m_buffer.data() + m_end, room);
        } else if (const qint64 granted = allowed(socket, room); granted > 0) {
            read = socket.read(m_buffer.data() + m_end, granted);
            // Granted 16,384 and read 12,000, 4,384 go back; a failed read returns the whole
            // grant.
            m_limiter->giveBack(granted - qMax<qint64>(read, 0));
        } else if (m_stopped()) {
            // A grant of 0 means either stopped or nothing held; asking again tells them apart,
            // and the second case goes on to wait below.
            return Wait::Stopped;
        }
        if (read > 0) {
            m_end += read;
            return Wait::Ready;
        }
        // Looked at only after a read gave nothing, so bytes received before the connection ended
        // are delivered first.
        if (read < 0 || socket.state() != QAbstractSocket::ConnectedState)
            return Wait::Closed;
        if (deadline.hasExpired())
            return Wait::TimedOut;
        socket.waitForReadyRead(slice(deadline)); // a closed connection shows at the next read
    }
}

qsizetype TlsReader::append(QByteArrayView bytes) {
    makeRoom();
    // Bytes that do not fit stay with the caller: 100 offered with room for 30 adds 30.
    const qsizetype count = qMin(bytes.size(), m_buffer.size() - m_end);
    if (count > 0)
        std::memcpy(m_buffer.data() + m_end, bytes.data(), size_t(count));
    m_end += count;
    return count;
}

TlsReader::Wait TlsReader::send(QSslSocket &socket, const QByteArray &bytes, const QDeadlineTimer &deadline) {
    if (socket.write(bytes) != bytes.size())
        return Wait::Closed;
    while (socket.bytesToWrite() > 0) {
        if (m_stopped())
            return Wait::Stopped;
        if (deadline.hasExpired())
            return Wait::TimedOut;
        // A false result while still connected just means the slice ran out, so the loop goes on.
        if (!socket.waitForBytesWritten(kSliceMs) && socket.state() != QAbstractSocket::ConnectedState)
            return Wait::Closed;
    }
    return Wait::Ready;
}

std::optional<QByteArrayView> TlsReader::takeUpTo(QByteArrayView end) {
    const QByteArrayView bytes = unread();
    const qsizetype at = bytes.indexOf(end);
    if (at < 0)
        return std::nullopt;
    // For "AB\r\nCD" and a CRLF `end`, m_begin moves by 4 and "AB" is given. Without a match
    // nothing moves, so the caller can fill and try again.
    m_begin += at + end.size();
    return bytes.first(at);
}

std::optional<QByteArrayView> TlsReader::takeLine() {
    return takeUpTo("\r\n");
}

std::optional<QByteArray> TlsReader::takeHead() {
    const auto head = takeUpTo("\r\n\r\n");
    // Copied, so the head survives the next fill.
    return head ? std::optional<QByteArray>(head->toByteArray()) : std::nullopt;
}

std::optional<ResponseHead> parseResponseHead(const QByteArray &head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    bool statusOk = false;
    ResponseHead parsed;
    // value() gives an empty text for a missing field, so a short status line fails the number
    // check.
    parsed.status = start.value(1).toInt(&statusOk);
    if (!start.value(0).startsWith("HTTP/1.") || !statusOk || parsed.status < 100 || parsed.status > 999)
        return std::nullopt;
    parsed.keepAlive = start.value(0) != "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "content-length") {
            bool ok = false;
            const qint64 declared = value.toLongLong(&ok);
            // A repeated length is accepted when equal: 100 twice passes, 100 then 200 does not.
            if (!ok || declared < 0 || (parsed.length && *parsed.length != declared))
                return std::nullopt;
            parsed.length = declared;
        } else if (key == "transfer-encoding") {
            if (value.toLower() != "chunked")
                return std::nullopt;
            parsed.chunked = true;
        } else if (key == "connection") {
            for (const QByteArray &token : value.toLower().split(','))
                if (token.trimmed() == "close")
                    parsed.keepAlive = false;
        } else if (key == "location") {
            parsed.location = value;
        } else if (key == "content-encoding") {
            parsed.contentEncoding = value;
        } else if (key == "content-range") {
            parsed.contentRange = value;
        } else if (key == "content-type") {
            parsed.contentType += (parsed.contentType.isEmpty() ? "" : ", ") + value;
        } else if (key == "etag") {
            parsed.etag = value;
        }
    }
    // Done after the loop because the two headers may come in either order.
    if (parsed.chunked)
        parsed.length.reset(); // the chunks say where the body ends
    return parsed;
}
