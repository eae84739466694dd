#include "body_stream.h"

#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace veltrana::devserver {

void BodyStream::send(QHttpServerResponder &&responder, std::unique_ptr<QIODevice> body,
                      QHttpServerResponder::HeaderList headers, QHttpServerResponder::StatusCode status,
                      Finished finished) {
    QTcpSocket *socket = responder.socket();
    const qint64 size = body->size();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        finished({End::ClientLeft, 0, size});
        return;
    }
    responder.writeStatusLine(status);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(size));
    responder.writeHeaders(headers);
    socket->write("\r\n");
    // Owned by the socket from here on: deleted when the answer ends, or with the socket.
    auto *stream = new BodyStream(socket, std::move(body), size, std::move(finished));
    stream->pump();
}

BodyStream::BodyStream(QTcpSocket *socket, std::unique_ptr<QIODevice> body, qint64 size, Finished finished)
    : QObject(socket), m_socket(socket), m_body(std::move(body)), m_size(size),
      m_finished(std::move(finished)) {
    connect(socket, &QIODevice::bytesWritten, this, &BodyStream::pump);
    // Over TLS the bytes written are first encrypted into a buffer of their own, which is what the
    // client's reading drains.
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &BodyStream::pump);
    connect(socket, &QAbstractSocket::disconnected, this, [this] { finish(End::ClientLeft); });
}

BodyStream::~BodyStream() {
    // The socket went without saying it was disconnected (the server itself closing down). It is being
    // destroyed, so it is not touched here.
    if (m_finished)
        std::exchange(m_finished, {})({End::ClientLeft, m_written, m_size});
}

qint64 BodyStream::unsent() const {
    qint64 bytes = m_socket->bytesToWrite();
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket.data()))
        bytes += tls->encryptedBytesToWrite();
    return bytes;
}

void BodyStream::pump() {
    if (m_pumping || !m_finished || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_pumping = true;
    while (m_written < m_size && unsent() < kMaxUnsent) {
        const QByteArray chunk = m_body->read(std::min(kChunk, m_size - m_written));
        if (chunk.isEmpty()) {
            // The file could not be read to the length announced (it shrank, or a read failed): the
            // client is to see a short body, not one that goes on with the next answer. Told first, as
            // closing may report the disconnection at once.
            m_pumping = false;
            finish(End::FileShort);
            m_socket->disconnectFromHost();
            return;
        }
        if (m_socket->write(chunk) != chunk.size()) {
            m_pumping = false;
            finish(End::ClientLeft);
            return;
        }
        m_written += chunk.size();
    }
    m_pumping = false;
    // Complete once the last bytes have left the server, so that a client that goes away before
    // counts as gone.
    if (m_written == m_size && unsent() == 0)
        finish(End::Complete);
}

void BodyStream::finish(End end) {
    if (!m_finished)
        return;
    std::exchange(m_finished, {})({end, m_written, m_size});
    deleteLater();
}

} // namespace veltrana::devserver
