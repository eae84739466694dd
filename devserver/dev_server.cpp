/*
 * Answers HTTPS requests for accounts, the server list, launcher updates and game files. The one
 * request handler, handle(), splits them: a GET under a file prefix goes to serveUpdateFile() or
 * serveGameFile(), which write and log their own answers, while the rest go through dispatch(),
 * whose Reply is written by handle(), at once or after a delay. File bodies pass to BodyStream,
 * which takes over the responder and reports the outcome to the callback from logWhenSent(). A
 * responder is spent by its first answer, so each path returns once it has written or handed on
 * one.
 */
#include "dev_server.h"

#include "account_store.h"
#include "body_stream.h"
#include "byte_range.h"
#include "server_list.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace veltrana::devserver {

using Status = QHttpServerResponder::StatusCode;

// An answer with a JSON body.
struct DevServer::Reply {
    // Lets handlers return a braced list such as {404, message(...)}. The delay is no argument and
    // stays zero unless serverList() sets it.
    Reply(int status_, QByteArray body_, QByteArray allow_ = {})
        : status(status_), body(std::move(body_)), allow(std::move(allow_)) {}
    int status;
    QByteArray body;
    QByteArray allow; // the Allow header of a 405
    std::chrono::milliseconds delay{0};
};

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json");

QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray message(const QString &text) {
    return compact({{QStringLiteral("message"), text}});
}

// Method::Post has the key "Post" and gives "POST", which serves the log as well as the Allow
// header. A value without a key gives "?".
QByteArray methodName(QHttpServerRequest::Method method) {
    const char *key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(static_cast<int>(method));
    return key ? QByteArray(key).toUpper() : QByteArrayLiteral("?");
}

// One line per request. The path is logged without its query, and no header or body ever is.
void logRequest(const QString &prefix, int status, const QElapsedTimer &clock) {
    // Nanoseconds divided by 1e6 are milliseconds, kept to one decimal: 1234567 ns is logged as
    // "1.2 ms".
    const QByteArray line = prefix.toUtf8() + ' ' + QByteArray::number(status) + ' ' +
                            QByteArray::number(static_cast<double>(clock.nsecsElapsed()) / 1e6, 'f', 1) +
                            " ms\n";
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

// A file's answer is logged when its body has gone out, or with how much of it had been written when
// the client went away or the file ended short.
BodyStream::Finished logWhenSent(const QString &prefix, int status, const QElapsedTimer &clock) {
    // Captured by copy, because the callback may run long after the request handler has returned.
    // The copied clock keeps its starting point, so the time logged includes sending the body.
    return [prefix, status, clock](const BodyStream::Outcome &outcome) {
        QString line = prefix;
        // The status logged stays the one chosen for the answer even when the body was cut off;
        // the difference shows in the suffix, for example "(client left after 1000 of 5000
        // bytes)".
        if (outcome.end != BodyStream::End::Complete)
            line += QStringLiteral(" (%1 after %2 of %3 bytes)")
                        .arg(outcome.end == BodyStream::End::ClientLeft ? QStringLiteral("client left")
                                                                        : QStringLiteral("file ended"))
                        .arg(outcome.written)
                        .arg(outcome.size);
        logRequest(line, status, clock);
    };
}

void write(const QByteArray &contentType, const QByteArray &body, int status, const QByteArray &allow,
           QHttpServerResponder &&responder) {
    QHttpServerResponse response(contentType, body, static_cast<Status>(status));
    if (!allow.isEmpty())
        response.addHeader(QByteArrayLiteral("Allow"), allow);
    response.write(std::move(responder));
}

// The most of a game manifest that is read to be answered.
constexpr qint64 kMaxManifestSize = 64 * 1024 * 1024;

// Whether an If-None-Match header names `tag` (weak or strong alike, as a GET compares them) or is "*".
bool namesTag(const QByteArray &ifNoneMatch, const QByteArray &tag) {
    // Splitting at commas is enough because the tag sought is a quoted hex digest, which holds no
    // comma. The quotes stay part of the comparison: W/"ab", "cd" gives the candidates "ab" and
    // "cd", quotes included. A missing header gives one empty candidate, which matches no quoted
    // tag.
    for (QByteArray candidate : ifNoneMatch.split(',')) {
        candidate = candidate.trimmed();
        if (candidate.startsWith("W/"))
            candidate = candidate.mid(2);
        if (candidate == "*" || candidate == tag)
            return true;
    }
    return false;
}

// Gives nothing for an empty body, for malformed JSON and for valid JSON that is not an object,
// such as an array; callers turn all of these into a 400.
std::optional<QJsonObject> jsonObjectBody(const QHttpServerRequest &request) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An absent member also reads as empty, so the account store gets an empty string in both cases
// and has to judge it; nothing is checked here.
QString member(const QJsonObject &object, const char *name) {
    return object.value(QLatin1String(name)).toString(); // not a string: empty
}

} // namespace

// The account store and the server list are kept by reference and must outlive this object.
DevServer::DevServer(AccountStore &accounts, ServerList &servers, ServedFolders folders,
                     ServerListFaults faults, QObject *parent)
    : QObject(parent), m_accounts(accounts), m_servers(servers), m_folders(std::move(folders)),
      m_faults(faults), m_http(std::make_unique<QHttpServer>()) {
    // No route is registered on m_http, so its missing handler receives the requests and the
    // routing is done in handle() and dispatch().
    m_http->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
}

DevServer::~DevServer() = default;

// The certificate and key are set before listening, so that the first connection accepted already
// speaks TLS.
quint16 DevServer::listen(const Tls &tls, quint16 port) {
    m_http->sslSetup(tls.certificate, tls.key);
    return m_http->listen(QHostAddress::LocalHost, port);
}

// The ban on a leading dot covers ".." as well as hidden files, and the ban on colons covers drive
// prefixes: "setup.zip" passes, while "..", "a/b" and "C:x" do not.
bool DevServer::isPlainFileName(const QString &name) {
    static const QRegularExpression forbidden(QStringLiteral(R"([/\\:\x00-\x1f\x7f])"));
    return !name.isEmpty() && name.size() <= 255 && !name.startsWith(QLatin1Char('.')) &&
           !forbidden.match(name).hasMatch();
}

void DevServer::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder) {
    QElapsedTimer clock;
    clock.start();
    // Routing works on the decoded path, so "/launcher/a%2Fb" yields the name "a/b", which the
    // name check then refuses. The log takes the encoded form, so an encoded line break such as
    // %0A cannot split a log line.
    const QString path = request.url().path(QUrl::FullyDecoded);
    const QString logPrefix = QString::fromLatin1(methodName(request.method())) + QLatin1Char(' ') +
                              request.url().path(QUrl::FullyEncoded);

    static const QString updates = QStringLiteral("/launcher/");
    // Other methods under this prefix fall through to dispatch(), which answers them with 405.
    if (path.startsWith(updates) && request.method() == QHttpServerRequest::Method::Get) {
        serveUpdateFile(path.mid(updates.size()), std::move(responder), logPrefix, clock);
        return;
    }
    static const QString game = QStringLiteral("/game/");
    if (path.startsWith(game) && request.method() == QHttpServerRequest::Method::Get) {
        serveGameFile(request, path.mid(game.size()), std::move(responder), logPrefix, clock);
        return;
    }

    Reply reply = dispatch(request, path);
    if (reply.delay.count() > 0) {
        // The connection may be gone by the time the answer is due; then there is nobody to answer.
        auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
        // The pointer turns null if the socket is destroyed while the timer runs. With this object
        // as the timer's context, the callback is also dropped if the server goes first.
        QPointer<QTcpSocket> socket(held->socket());
        QTimer::singleShot(reply.delay, this, [held, socket, reply, logPrefix, clock] {
            // Checked before the responder is touched. The status logged is then the one that
            // would have been sent.
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
                logRequest(logPrefix + QStringLiteral(" (client left)"), reply.status, clock);
                return;
            }
            write(kJson, reply.body, reply.status, reply.allow, std::move(*held));
            logRequest(logPrefix, reply.status, clock);
        });
        return;
    }
    write(kJson, reply.body, reply.status, reply.allow, std::move(responder));
    logRequest(logPrefix, reply.status, clock);
}

// Matches the path exactly, case included, and only then the method, so a known path with the
// wrong method gets 405 with the right one in Allow, and an unknown path gets 404. "/api/servers/"
// with a trailing slash is unknown.
DevServer::Reply DevServer::dispatch(const QHttpServerRequest &request, const QString &path) {
    struct Route {
        const char *path;
        QHttpServerRequest::Method method;
        Reply (DevServer::*serve)(const QHttpServerRequest &);
    };
    static const Route routes[] = {
        {"/api/auth/register", QHttpServerRequest::Method::Post, &DevServer::registerAccount},
        {"/api/auth/login", QHttpServerRequest::Method::Post, &DevServer::login},
        {"/api/auth/validate-token", QHttpServerRequest::Method::Get, &DevServer::validateToken},
        {"/api/servers", QHttpServerRequest::Method::Get, nullptr},
    };
    for (const Route &route : routes) {
        if (path != QLatin1String(route.path))
            continue;
        if (request.method() != route.method)
            return {405, message(QStringLiteral("Method not allowed.")), methodName(route.method)};
        // A null handler stands for serverList(), which takes no request and so does not fit the
        // member pointer's type.
        return route.serve ? (this->*route.serve)(request) : serverList();
    }
    // The GETs under these prefixes were taken by handle(), so what arrives here has another
    // method.
    if (path.startsWith(QLatin1String("/launcher/")) || path.startsWith(QLatin1String("/game/")))
        return {405, message(QStringLiteral("Method not allowed.")), QByteArrayLiteral("GET")};
    return {404, message(QStringLiteral("Not found."))};
}

namespace {

// The expiry goes out in UTC with milliseconds, in the form 2030-01-02T03:04:05.000Z. These are
// the three string members that AccountSession::fromAnswer() requires.
QByteArray accountAnswer(const Session &session) {
    return compact({
        {QStringLiteral("token"), session.token},
        {QStringLiteral("username"), session.username},
        {QStringLiteral("expires"), session.expires.toUTC().toString(Qt::ISODateWithMs)},
    });
}

const QString kNotAnObject = QStringLiteral("The request body must be a JSON object.");

} // namespace

DevServer::Reply DevServer::registerAccount(const QHttpServerRequest &request) {
    const auto body = jsonObjectBody(request);
    if (!body)
        return {400, message(kNotAnObject)};
    // The values are passed by position, so their order must follow that of the fields they fill,
    // not the names in the request.
    const auto session = m_accounts.registerAccount({
        member(*body, "name"),
        member(*body, "email"),
        member(*body, "password"),
        member(*body, "password_confirmation"),
        member(*body, "veltrana_id"),
    });
    // The account store picks both the status and the text of a refusal; they are passed on as
    // they are.
    if (!session)
        return {session.error().status, message(session.error().message)};
    return {201, accountAnswer(*session)};
}

DevServer::Reply DevServer::login(const QHttpServerRequest &request) {
    const auto body = jsonObjectBody(request);
    if (!body)
        return {400, message(kNotAnObject)};
    const auto session = m_accounts.login(member(*body, "email"), member(*body, "password"));
    if (!session)
        return {session.error().status, message(session.error().message)};
    return {200, accountAnswer(*session)};
}

DevServer::Reply DevServer::validateToken(const QHttpServerRequest &request) {
    // The scheme may be in any letter case and be followed by several spaces, but the token itself
    // has no white space: "bearer  abc" captures "abc". A missing header reads as empty, does not
    // match and ends in the 401 below.
    static const QRegularExpression bearer(QStringLiteral(R"(^Bearer +(\S+)$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const auto match = bearer.match(QString::fromUtf8(request.value(QByteArrayLiteral("Authorization"))));
    if (match.hasMatch() && m_accounts.isLive(match.captured(1)))
        return {200, compact({{QStringLiteral("valid"), true}})};
    return {401,
            compact({{QStringLiteral("valid"), false},
                     {QStringLiteral("message"), QStringLiteral("The token is unknown or has expired.")}})};
}

// Takes the next document from the list and then applies the configured faults to it. An error
// from the list is answered with 500 before that, so it carries neither the configured status nor
// the delay.
DevServer::Reply DevServer::serverList() {
    const auto document = m_servers.next();
    if (!document)
        return {500, message(document.error())};
    QJsonDocument answer = *document;
    // The array [a, b] becomes {"servers": [a, b]}: still valid JSON, but of a shape the client
    // does not expect at the top level. A document that is no array already is left alone.
    if (m_faults.bodyNotArray && answer.isArray())
        answer = QJsonDocument(QJsonObject{{QStringLiteral("servers"), answer.array()}});
    // HTTP allows no content in a 204 or 304 answer, so the document is dropped for these two.
    const bool bodyless = m_faults.status == 204 || m_faults.status == 304;
    Reply reply{m_faults.status, bodyless ? QByteArray() : answer.toJson(QJsonDocument::Compact)};
    reply.delay = m_faults.delay;
    return reply;
}

void DevServer::serveUpdateFile(const QString &name, QHttpServerResponder &&responder,
                                const QString &logPrefix, const QElapsedTimer &clock) {
    // Moves the responder away, so it has to be the last thing done with the request; callers
    // return its call directly.
    auto refuse = [&](int status, const QString &text) {
        write(kJson, message(text), status, {}, std::move(responder));
        logRequest(logPrefix, status, clock);
    };
    if (!isPlainFileName(name))
        return refuse(400, QStringLiteral("Only plain file names are served here."));
    const QDir folder(m_folders.updates);
    const QFileInfo info(folder.filePath(name));
    // An empty folder setting has to be refused explicitly, since QDir takes an empty path as the
    // current directory. The canonical path resolves links: one that leads to a file in another
    // folder has a different parent and gets 404, while one to a file directly in this folder is
    // served.
    if (m_folders.updates.isEmpty() || !info.isFile() ||
        QFileInfo(info.canonicalFilePath()).absolutePath() != folder.canonicalPath())
        return refuse(404, QStringLiteral("Not found."));
    // Opened before anything is sent, so a failure can still be answered with 404. Once BodyStream
    // has written the head, the status is fixed.
    std::unique_ptr<QIODevice> file = std::make_unique<QFile>(info.canonicalFilePath());
    if (!file->open(QIODevice::ReadOnly))
        return refuse(404, QStringLiteral("Not found."));

    QByteArray type = QByteArrayLiteral("application/octet-stream");
    if (name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        type = kJson;
    else if (name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        type = QByteArrayLiteral("application/zip");
    BodyStream::send(std::move(responder), std::move(file), {{QByteArrayLiteral("Content-Type"), type}},
                     Status::Ok, logWhenSent(logPrefix, 200, clock));
}

void DevServer::serveGameFile(const QHttpServerRequest &request, const QString &name,
                              QHttpServerResponder &&responder, const QString &logPrefix,
                              const QElapsedTimer &clock) {
    auto refuse = [&](int status, const QString &text) {
        write(kJson, message(text), status, {}, std::move(responder));
        logRequest(logPrefix, status, clock);
    };
    // QDir would take an empty path as the current directory, so an unset folder must stop here.
    if (m_folders.game.isEmpty())
        return refuse(404, QStringLiteral("Not found."));

    // The stores of the release: whole files, packs of chunks and chunk indexes, each named by the
    // SHA-256 of its bytes.
    static const QRegularExpression stored(QStringLiteral("^(files|packs|index)/(.*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    QByteArray type = QByteArrayLiteral("application/octet-stream");
    // A name under one of the stores is judged by its form first: "files/abc" gets 400, whereas
    // "other/abc" matches no store and gets 404 below. The second group takes whatever follows the
    // slash, further slashes included, so "files/a/b" is also a 400.
    if (const QRegularExpressionMatch store = stored.match(name); store.hasMatch()) {
        if (!digest.match(store.captured(2)).hasMatch())
            return refuse(
                400, QStringLiteral("A stored object is named by its SHA-256: 64 lower-case hex digits."));
    } else if (name == QLatin1String("manifest.json") || name == QLatin1String("release.json")) {
        // Outside the stores, names are served from a fixed list, so other files lying in the
        // release folder stay unreachable.
        type = kJson;
    } else if (name == QLatin1String("manifest.json.sig")) {
        type = QByteArrayLiteral("text/plain");
    } else {
        return refuse(404, QStringLiteral("Not found."));
    }
    // Only a plain file inside the release folder, also where a link points elsewhere.
    const QDir folder(m_folders.game);
    const QFileInfo info(folder.filePath(name));
    // The slash added to the folder's path matters: without it, a link into /srv/game-old would
    // pass as being inside /srv/game. Unlike for updates, deeper paths are accepted, because
    // stored objects lie in subfolders.
    if (!info.isFile() || !info.canonicalFilePath().startsWith(folder.canonicalPath() + QLatin1Char('/')))
        return refuse(404, QStringLiteral("Not found."));
    const QString file = info.canonicalFilePath();

    // The manifest is read once, whole, and answered from those bytes: its ETag is their SHA-256, and
    // a client that names that tag in If-None-Match gets 304 without a body.
    std::optional<QByteArray> held;
    QByteArray etag;
    if (name == QLatin1String("manifest.json")) {
        QFile manifest(file);
        // The size is checked before reading, so an oversized file never gets into memory; one of
        // exactly the limit is still served.
        if (!manifest.open(QIODevice::ReadOnly) || manifest.size() > kMaxManifestSize)
            return refuse(404, QStringLiteral("Not found."));
        held = manifest.readAll();
        // The quotes belong to the tag as HTTP writes it, and namesTag() compares with them. For
        // other files etag stays empty, which later means no ETag header.
        etag = '"' + QCryptographicHash::hash(*held, QCryptographicHash::Sha256).toHex() + '"';
        // Decided before the Range header is looked at, so a client that already has this manifest
        // gets 304 even when it asks for a part.
        if (namesTag(request.value(QByteArrayLiteral("If-None-Match")), etag)) {
            QHttpServerResponse response(Status::NotModified);
            response.addHeader(QByteArrayLiteral("ETag"), etag);
            response.write(std::move(responder));
            logRequest(logPrefix, 304, clock);
            return;
        }
    }
    // For the manifest the length comes from the bytes in memory, so the range, the Content-Length
    // and the ETag agree even if the file is replaced meanwhile.
    const qint64 size = held ? held->size() : info.size();
    // The body's bytes from `first` on, `length` of them (-1: all), open.
    const auto openBody = [&](qint64 first, qint64 length) -> std::unique_ptr<QIODevice> {
        std::unique_ptr<QIODevice> device;
        if (held) {
            auto buffer = std::make_unique<QBuffer>();
            // The data has to be set before the buffer is opened, as QBuffer ignores it
            // afterwards. The buffer keeps its own reference to the bytes and so can outlive this
            // function.
            buffer->setData(length < 0 ? *held : held->mid(first, length));
            device = std::move(buffer);
        } else if (length < 0) {
            device = std::make_unique<QFile>(file);
        } else {
            device = std::make_unique<FileSlice>(file, first, length);
        }
        // A null result reaches the caller before any head has been written, so it can still
        // refuse with 404.
        if (!device->open(QIODevice::ReadOnly))
            return nullptr;
        return device;
    };
    // Sends `body` with the headers every answer here has, and its Content-Range and ETag when it has them.
    const auto sendBody = [&](std::unique_ptr<QIODevice> body, Status status, int code,
                              const QByteArray &contentRange) {
        const std::pair<QByteArray, QByteArray> typed{QByteArrayLiteral("Content-Type"), type};
        const std::pair<QByteArray, QByteArray> ranges{QByteArrayLiteral("Accept-Ranges"),
                                                       QByteArrayLiteral("bytes")};
        const std::pair<QByteArray, QByteArray> ranged{QByteArrayLiteral("Content-Range"), contentRange};
        const std::pair<QByteArray, QByteArray> tagged{QByteArrayLiteral("ETag"), etag};
        auto sent = logWhenSent(logPrefix, code, clock);
        // The header list is an initializer list, which cannot be built up step by step, hence one
        // call for each combination. BodyStream::send() uses it before returning, so the temporary
        // list lives long enough.
        if (contentRange.isEmpty() && etag.isEmpty())
            BodyStream::send(std::move(responder), std::move(body), {typed, ranges}, status, std::move(sent));
        else if (contentRange.isEmpty())
            BodyStream::send(std::move(responder), std::move(body), {typed, ranges, tagged}, status,
                             std::move(sent));
        else if (etag.isEmpty())
            BodyStream::send(std::move(responder), std::move(body), {typed, ranges, ranged}, status,
                             std::move(sent));
        else
            BodyStream::send(std::move(responder), std::move(body), {typed, ranges, ranged, tagged}, status,
                             std::move(sent));
    };

    // A missing or ignored Range header gives Whole, which leads to the plain 200 at the end.
    const ByteRange range = ByteRange::parse(request.value(QByteArrayLiteral("Range")), size);
    const QByteArray acceptRanges = QByteArrayLiteral("Accept-Ranges");
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        QHttpServerResponse response(kJson,
                                     message(QStringLiteral("The range starts past the end of the file.")),
                                     Status::RequestRangeNotSatisfiable);
        response.addHeader(QByteArrayLiteral("Content-Range"), "bytes */" + QByteArray::number(size));
        response.addHeader(acceptRanges, QByteArrayLiteral("bytes"));
        response.write(std::move(responder));
        logRequest(logPrefix, 416, clock);
        return;
    }
    // The body is read from the file as the connection takes it (BodyStream), so a big file is never
    // held whole (the manifest is, read above).
    if (range.kind == ByteRange::Kind::Partial) {
        // The last byte is included, hence the + 1: for 200 to 299 of 1000 bytes the length is 100
        // and the Content-Range reads "bytes 200-299/1000".
        std::unique_ptr<QIODevice> slice = openBody(range.first, range.last - range.first + 1);
        if (!slice)
            return refuse(404, QStringLiteral("Not found."));
        const QByteArray contentRange = "bytes " + QByteArray::number(range.first) + '-' +
                                        QByteArray::number(range.last) + '/' + QByteArray::number(size);
        sendBody(std::move(slice), Status::PartialContent, 206, contentRange);
        return;
    }
    std::unique_ptr<QIODevice> whole = openBody(0, -1);
    if (!whole)
        return refuse(404, QStringLiteral("Not found."));
    sendBody(std::move(whole), Status::Ok, 200, {});
}

} // namespace veltrana::devserver
