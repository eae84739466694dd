/*
 * Answers HTTPS requests over real sockets from the test's own event loop. Each accepted
 * connection gets a buffer; once that holds a whole request, the request is recorded and passed to
 * the handler, and the resulting Reply becomes a list of byte strings that timers write one after
 * another. What follows the last of them, such as a close, a reset or a late remainder, is chosen
 * beforehand. A test that blocks the event loop gets no answers.
 */
#include "tls_test_server.h"

#include "net/https_client.h"

#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>

#include <functional>
#include <memory>

namespace veltrana::test {

namespace {
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 304:
        return "Not Modified";
    case 308:
        return "Permanent Redirect";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 422:
        return "Unprocessable Entity";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Closes with a TCP reset instead of the orderly close: linger on, with no time to linger.
void resetConnection(QSslSocket *socket) {
    const linger now{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    socket->abort();
}
} // namespace

// A missing header and one sent with an empty value both give an empty result; hasHeader() tells
// them apart.
QByteArray TlsTestServer::Request::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool TlsTestServer::Request::hasHeader(const QByteArray &name) const {
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TlsTestServer::tlsDataDir(const QString &name) {
    return QStringLiteral(VELTRANA_TEST_DATA_DIR "/") + name;
}

QSslCertificate TlsTestServer::caCertificate(const QString &name) {
    const auto certificates = QSslCertificate::fromPath(tlsDataDir(name) + QStringLiteral("/ca.pem"));
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

// Replaces both process-wide lists outright. A SettingsGuard made before the call puts the earlier
// trust back.
void TlsTestServer::trustOnly(const QList<QUrl> &origins) {
    https::trust().certificates = {caCertificate()};
    https::trust().origins = origins;
}

TlsTestServer::Reply TlsTestServer::json(int status, const QByteArray &body, const QByteArray &contentType) {
    Reply reply;
    reply.status = status;
    if (!contentType.isEmpty())
        reply.headers.append({"Content-Type", contentType});
    reply.body = body;
    return reply;
}

TlsTestServer::TlsTestServer(QString tlsDir, QObject *parent)
    : QObject(parent), m_server(new QSslServer(this)) {
    if (tlsDir.isEmpty())
        tlsDir = tlsDataDir();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(QSslCertificate::fromPath(tlsDir + QStringLiteral("/server.pem")));
    QFile keyFile(tlsDir + QStringLiteral("/server.key"));
    if (keyFile.open(QIODevice::ReadOnly))
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    m_server->setSslConfiguration(config);
    m_handler = [](const Request &) { return json(404, R"({"message":"no handler"})"); };
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections())
            serve(qobject_cast<QSslSocket *>(m_server->nextPendingConnection()));
    });
}

TlsTestServer::~TlsTestServer() = default;

bool TlsTestServer::listen() {
    // Port 0 lets the system pick a free port, so origin() and url() are meaningful only after
    // this has succeeded.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl TlsTestServer::origin() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort()));
}

QList<TlsTestServer::Request> TlsTestServer::requestsTo(const QByteArray &target) const {
    QList<Request> found;
    for (const Request &request : m_requests)
        if (request.target == target)
            found.append(request);
    return found;
}

QUrl TlsTestServer::url(const QString &path) const {
    QUrl result = origin();
    result.setPath(path);
    return result;
}

void TlsTestServer::serve(QSslSocket *socket) {
    if (!socket)
        return;
    socket->setParent(this);
    ++m_connections;
    // Shared with the lambda below, so a request that arrives over several reads accumulates here
    // for as long as the connection lives.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Serve every complete request in the buffer (keep-alive connections send several).
        for (;;) {
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes. "GET /a?b=1 HTTP/1.1" gives the method GET and the target /a?b=1.
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            Request request;
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.target = start.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }
            length = request.header("Content-Length").toLongLong();
            // A head of 80 bytes with Content-Length 5 needs 80 + 4 + 5 = 89 bytes. With fewer,
            // the buffer stays untouched and parsing starts over at the next read; with more, the
            // surplus begins the next request. No Content-Length counts as 0.
            if (buffer->size() < headEnd + 4 + length)
                return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->remove(0, headEnd + 4 + length);
            m_requests.append(request);
            respond(socket, request);
        }
    });
}

void TlsTestServer::respond(QSslSocket *socket, const Request &request) {
    const Reply reply = m_handler(request);
    // The index is kept instead of a reference, because later requests append to the list and may
    // move its elements.
    const qsizetype index = m_progress.size();
    m_progress.append(Progress{});
    connect(socket, &QSslSocket::disconnected, this, [this, index] { m_progress[index].closed = true; });
    // The entry just added stays with total 0, which keeps progress() in step with requests().
    if (reply.silent)
        return;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    // Chunked framing wins over the other two. Otherwise the full body size is announced even when
    // the reply is cut: 1000 bytes cut after 300 still say 1000, so the client can tell that the
    // body is incomplete. A Content-Length set by the handler is left as given.
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!hasLength && !reply.untilClose)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "\r\n";

    const bool cut = reply.cutAfter >= 0;
    const QByteArray body = cut ? reply.body.left(reply.cutAfter) : reply.body;
    auto pieces = std::make_shared<QList<QByteArray>>();
    // A body of 10 bytes with pieceSize 4 goes out as 4, 4 and 2. The minimum of 1 keeps the step
    // above zero for an empty body.
    const qsizetype size = reply.pieceSize > 0 ? reply.pieceSize : qMax<qsizetype>(body.size(), 1);
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray piece = body.mid(at, size);
        pieces->append(reply.chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                                     : piece);
    }
    // Leaving out the final zero chunk is what makes a cut chunked body look unfinished to the
    // client.
    if (reply.chunked && !cut)
        pieces->append("0\r\n\r\n");
    if (reply.headInPieces && reply.pieceSize > 0) {
        const QByteArray wire = head + pieces->join();
        pieces->clear();
        for (qsizetype at = 0; at < wire.size(); at += reply.pieceSize)
            pieces->append(wire.mid(at, reply.pieceSize));
    } else if (pieces->isEmpty() || reply.pieceSize <= 0) {
        // Whichever branch runs, the list ends up with at least one piece, which the sender below
        // relies on when it takes the first without checking.
        pieces->prepend(head);
    } else {
        pieces->first().prepend(head);
    }
    if (reply.pieceSize <= 0 && pieces->size() > 1) // head and body leave together
        *pieces = {pieces->join()};

    // The socket deletes itself after disconnecting, possibly while timers are still pending, so
    // they hold a pointer that turns null.
    QPointer<QSslSocket> target(socket);
    // What happens once the last piece has left.
    std::function<void()> atEnd = [] {};
    qint64 rest = 0; // what follows after the pieces
    if (reply.untilClose && !cut) {
        // A cut reply skips this branch even with untilClose. Among the cut cases a reset takes
        // precedence over a stall, and a stall with a negative resumeAfter matches no branch,
        // leaving the connection open and quiet.
        atEnd = [target] { target->disconnectFromHost(); };
    } else if (cut && reply.resetAfterCut) {
        atEnd = [this, target] {
            // Aborting discards unsent data, so the pause gives the pieces already written time to
            // leave.
            QTimer::singleShot(200, this, [target] {
                if (target)
                    resetConnection(target);
            });
        };
    } else if (cut && !reply.stallAfterCut) {
        atEnd = [target] { target->disconnectFromHost(); };
    } else if (cut && reply.resumeAfter.count() >= 0) {
        QByteArray tail = reply.body.mid(reply.cutAfter);
        // The remainder travels as one chunk plus the terminator. With 10 bytes cut after 4, the 6
        // left over become 1 + 2 + 6 + 2 + 5 = 16 bytes on the wire, and that is the size counted
        // in the total.
        if (reply.chunked)
            tail = QByteArray::number(tail.size(), 16) + "\r\n" + tail + "\r\n0\r\n\r\n";
        rest = tail.size();
        atEnd = [this, target, tail, index, pause = reply.resumeAfter] {
            QTimer::singleShot(pause, this, [this, target, tail, index] {
                if (!target)
                    return;
                target->write(tail);
                m_progress[index].written += tail.size();
            });
        };
    }
    qint64 total = rest;
    for (const QByteArray &piece : std::as_const(*pieces))
        total += piece.size();
    m_progress[index].total = total;
    // The function reschedules itself through a weak pointer, since a strong one stored inside it
    // would keep it alive forever. Each pending timer holds the strong reference that carries it
    // to the next piece.
    auto send = std::make_shared<std::function<void()>>();
    *send = [this, target, pieces, atEnd, index, delay = reply.pieceDelay, weak = std::weak_ptr(send)] {
        if (!target)
            return;
        const QByteArray piece = pieces->takeFirst();
        target->write(piece);
        // Counts bytes handed to the socket, which may be ahead of what the client has received.
        m_progress[index].written += piece.size();
        if (!pieces->isEmpty()) {
            if (const auto next = weak.lock())
                QTimer::singleShot(delay, this, [next] { (*next)(); });
        } else {
            atEnd();
        }
    };
    // Even a zero delay goes through the event loop, so respond() returns before the first byte is
    // written.
    QTimer::singleShot(reply.delay, this, [send] { (*send)(); });
}

} // namespace veltrana::test
