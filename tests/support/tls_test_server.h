#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

class QSslServer;
class QSslSocket;

namespace veltrana::test {

// An HTTPS/1.1 server on a free loopback port, in the test process, for exercising real exchanges:
// every request is recorded as it arrived on the wire, and a handler decides the reply, which may be
// late, cut short or never come.
class TlsTestServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;                                // path and query as sent
        QList<std::pair<QByteArray, QByteArray>> headers; // in the order sent, names as sent
        QByteArray body;
        QByteArray header(const QByteArray &name) const; // first value, name compared case-insensitively
        bool hasHeader(const QByteArray &name) const;
    };
    struct Reply {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::chrono::milliseconds delay{0}; // before anything is sent
        bool silent = false;                // send nothing at all and keep the connection open
        // The body in pieces of this size with a pause between them (0: in one piece with the head),
        // framed with chunked transfer encoding instead of a Content-Length when `chunked` is set.
        qsizetype pieceSize = 0;
        std::chrono::milliseconds pieceDelay{0};
        bool chunked = false;
        // Send only this many bytes of the body (the head still announces all of it), then close the
        // connection, or with `stallAfterCut` keep it open and send nothing more. -1: the whole body.
        qsizetype cutAfter = -1;
        bool stallAfterCut = false;
        // With `stallAfterCut`, the rest of the body follows after this pause (negative: never).
        std::chrono::milliseconds resumeAfter{-1};
        // Instead of closing after the cut, reset the connection (TCP RST) once what was sent has left.
        bool resetAfterCut = false;
        // The head goes out in pieces too: the whole response drips at pieceSize per pieceDelay.
        bool headInPieces = false;
        // Neither a Content-Length nor chunks: the body ends where the server closes the connection.
        bool untilClose = false;
    };
    // How far the answer to one request got: bytes written to the connection out of all it would send
    // (head and framing included), and whether that connection has closed, from either side.
    struct Progress {
        qint64 written = 0;
        qint64 total = 0;
        bool closed = false;
    };
    using Handler = std::function<Reply(const Request &)>;

    // Serves with the certificate of `tlsDir` (server.pem, server.key); the default is the committed
    // test material, whose CA is caCertificate().
    explicit TlsTestServer(QString tlsDir = {}, QObject *parent = nullptr);
    ~TlsTestServer() override;

    bool listen();
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // https://127.0.0.1:PORT
    QUrl origin() const;
    QUrl url(const QString &path) const;
    const QList<Request> &requests() const { return m_requests; }
    // The requests for exactly `target` (path and query), in the order they came.
    QList<Request> requestsTo(const QByteArray &target) const;
    // One for each of requests(), in the same order.
    const QList<Progress> &progress() const { return m_progress; }
    // Connections accepted, whether or not a request came over them.
    int connections() const { return m_connections; }

    static QString tlsDataDir(const QString &name = QStringLiteral("tls"));
    static QSslCertificate caCertificate(const QString &name = QStringLiteral("tls"));
    // The launcher's HTTPS then trusts caCertificate(), as the build trusts its own, and no origin but
    // `origins`.
    static void trustOnly(const QList<QUrl> &origins);

    static Reply json(int status, const QByteArray &body,
                      const QByteArray &contentType = QByteArrayLiteral("application/json"));

private:
    void serve(QSslSocket *socket);
    void respond(QSslSocket *socket, const Request &request);

    QSslServer *m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QList<Progress> m_progress;
    int m_connections = 0;
};

} // namespace veltrana::test
