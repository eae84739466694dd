#include "tls_test_server.h"

#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace veltrana::test {

namespace {
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
} // namespace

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

TlsTestServer::Reply TlsTestServer::json(int status, const QByteArray &body, const QByteArray &contentType) {
    Reply reply;
    reply.status = status;
    if (!contentType.isEmpty())
        reply.headers.append({"Content-Type", contentType});
    reply.body = body;
    return reply;
}

TlsTestServer::TlsTestServer(QString tlsDir, QObject *parent) : QObject(parent), m_server(new QSslServer(this)) {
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

bool TlsTestServer::listen() { return m_server->listen(QHostAddress::LocalHost, 0); }

QUrl TlsTestServer::origin() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort()));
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
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Serve every complete request in the buffer (keep-alive connections send several).
        for (;;) {
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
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
    if (reply.silent)
        return;
    QByteArray wire = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : reply.headers) {
        wire += name + ": " + value + "\r\n";
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (!hasLength)
        wire += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    wire += "\r\n" + reply.body;
    QPointer<QSslSocket> target(socket);
    QTimer::singleShot(reply.delay, this, [target, wire] {
        if (target)
            target->write(wire);
    });
}

} // namespace veltrana::test
