#include "app/single_instance.h"

#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalSocket>
#include <QTimer>
#include <QWindow>
#include <QtEndian>

#include <memory>
#include <utility>

namespace {

constexpr qsizetype kHeader = 4;
constexpr char kAnswer = '\x01';

int milliseconds(std::chrono::milliseconds limit) {
    return int(limit.count());
}

} // namespace

SingleInstance::Settings::Settings()
    : ownSocketFolder(QDir::home().filePath(QStringLiteral(".veltrana-launcher"))) {}

SingleInstance::Settings &SingleInstance::settings() {
    static Settings instance;
    return instance;
}

QString SingleInstance::userServerName() {
    return veltrana::platform::localServerPath(userName(), settings().ownSocketFolder);
}

QString SingleInstance::userName() {
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    const QByteArray who = (QDir::homePath() + QChar(u'\n') + user).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("veltrana-launcher-") + QString::fromLatin1(digest);
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), m_name(std::move(serverName)) {
    // Only this user may connect (on Linux the socket file's mode; on Windows the pipe's access list).
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

QByteArray SingleInstance::frame(const QStringList &arguments) {
    QByteArray body = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    if (body.size() > kMaxMessage)
        body = QByteArrayLiteral("[]");
    // The arguments ["a"] give a 5-byte body, so the message is 00 00 00 05 followed by those 5
    // bytes, 9 in all.
    QByteArray message(kHeader, '\0');
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

std::optional<QStringList> SingleInstance::readBody(const QByteArray &body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList arguments;
    // One element that is not a string rejects the whole message. An empty array is valid and
    // gives an empty list, which differs from nullopt.
    for (const QJsonValue value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    return arguments;
}

bool SingleInstance::handOver(const QStringList &arguments) {
    if (!veltrana::platform::isOwnLocalServerPath(m_name))
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    const int limit = milliseconds(settings().handOverLimit);
    if (!socket.waitForConnected(limit))
        return false;
    // Whatever listens must run as this user before it is given anything.
    if (!veltrana::platform::localPeerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(frame(arguments));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(limit))
            return false;
    if (!socket.waitForReadyRead(limit))
        return false;
    return socket.read(1) == QByteArray(1, kAnswer);
}

bool SingleInstance::listen() {
    if (!veltrana::platform::isOwnLocalServerPath(m_name))
        return false;
    // Taking the name goes over whatever holds it (the socket file is replaced, another pipe instance
    // is made), so a launcher that answers under it keeps it.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(milliseconds(settings().handOverLimit))) {
        probe.abort();
        return false;
    }
    // Nobody answers under the name: what holds it is left over from a launcher of this user that
    // ended (the check above said so).
    QLocalServer::removeServer(m_name);
    return veltrana::platform::listenAsOnlyServer(m_name, [this] { return m_server.listen(m_name); });
}

bool SingleInstance::isListening() const {
    return m_server.isListening();
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        // After an abort both this and drop may call deleteLater(); Qt still deletes the socket
        // once.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that does not deliver in time is dropped.
        QTimer::singleShot(settings().readLimit, socket, drop);
        // Shared pointers, because the lambda is copied into the connection while the local copy
        // is also called below; both must see the same bytes and flag.
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        auto read = [this, socket, buffer, answered, drop] {
            if (*answered)
                return; // whatever follows the message is not read
            // Only what one message may hold is taken from the socket.
            *buffer += socket->read(kHeader + kMaxMessage - buffer->size());
            if (buffer->size() < kHeader)
                return;
            const quint32 length = qFromBigEndian<quint32>(buffer->constData());
            // Refused as soon as the header is in: 00 00 10 01 announces 4097 bytes, one too many.
            // Any accepted length fits the read cap of 4 + 4096 bytes.
            if (length > quint32(kMaxMessage))
                return drop();
            // An incomplete body stays in the buffer until the next readyRead.
            if (buffer->size() < kHeader + qsizetype(length))
                return;
            const std::optional<QStringList> arguments = readBody(buffer->mid(kHeader, length));
            if (!arguments)
                return drop();
            *answered = true;
            buffer->clear();
            socket->write(QByteArray(1, kAnswer));
            // Unlike abort(), this lets the pending answer byte go out before closing.
            socket->disconnectFromServer();
            emit received(*arguments);
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // Bytes that arrived before the connection above was made may not be signalled again, so
        // they are read now. With none there, the call returns at the header check.
        read();
    }
}

void SingleInstance::bringToFront(QWindow *window) {
    if (!window || !window->isVisible())
        return;
    // Clears one flag only: minimised plus maximised becomes maximised. This comes before raising,
    // as a minimised window has nothing to raise.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->raise();
    window->requestActivate();
}
