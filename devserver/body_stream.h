#pragma once

#include <QByteArray>
#include <QHttpServerResponder>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace veltrana::devserver {

// An answer whose body is read from a device as the connection takes it: the head goes out at once,
// the body in chunks while the connection holds less than kMaxUnsent bytes not yet sent, so a big file
// is never held in memory however slowly the client reads.
//
// The stream lives on the connection's socket as its child: when the client goes away, at any point,
// the stream stops with the socket and nothing is written afterwards. (Qt's own device answer goes on
// writing from a queued call after the server has deleted the socket of a client that left.)
class BodyStream : public QObject {
    Q_OBJECT

public:
    enum class End {
        Complete,   // the whole body has left the server
        ClientLeft, // the connection closed before
        FileShort,  // the body could not be read to the length announced; the connection is closed
    };
    // How a stream ended, after `written` of its `size` bytes.
    struct Outcome {
        End end = End::ClientLeft;
        qint64 written = 0;
        qint64 size = 0;
    };
    using Finished = std::function<void(const Outcome &)>;

    static constexpr qint64 kChunk = 64 * 1024;
    static constexpr qint64 kMaxUnsent = 256 * 1024;

    // Answers with `status`, Content-Length of `body`'s size, `headers` and then `body`, an open
    // random-access device. `finished` is told once, also when the client has already left (nothing
    // written), and may be told from within this call.
    static void send(QHttpServerResponder &&responder, std::unique_ptr<QIODevice> body,
                     QHttpServerResponder::HeaderList headers, QHttpServerResponder::StatusCode status,
                     Finished finished);

    ~BodyStream() override;

private:
    BodyStream(QTcpSocket *socket, std::unique_ptr<QIODevice> body, qint64 size, Finished finished);
    void pump();
    qint64 unsent() const;
    void finish(End end);

    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<QIODevice> m_body;
    qint64 m_size; // as the head announced it, whatever becomes of the file meanwhile
    Finished m_finished;
    qint64 m_written = 0;
    bool m_pumping = false;
};

} // namespace veltrana::devserver
