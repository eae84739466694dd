/*
 * Runs HTTPS requests as coroutines and turns their answers into text or JSON. exchange() works
 * hop by hop: it refuses a URL that is not HTTPS, sends the request with the TLS settings of its
 * origin, collects the body under a size bound and lets redirect() rewrite the request for the
 * next hop, all under one time limit. An answer with an error status is still a Response, so
 * callers must check the status. decodeText, utf8Body and decodeJson then read the answer and
 * agree on its charset through charsetOf. Exchanges share the trust settings and a count of those
 * under way.
 */
#include "net/https_client.h"
#include "net/https_client_internal.h"

#include "utils/build_settings.h"
#include "utils/wait_or_deadline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

namespace https {

namespace {

// fromPath gives an empty list when the resource cannot be read, which leaves the default
// certificates alone in force. The origins are whole URLs, but sameOrigin looks only at their
// scheme, host and port.
Trust makeBuildTrust() {
    Trust trust;
    trust.certificates = QSslCertificate::fromPath(QStringLiteral(":/tls/extra-ca.pem"));
    trust.origins = {buildsettings::accountApiOrigin(), buildsettings::updateManifestUrl()};
    return trust;
}

QString lowerAscii(QByteArrayView bytes) {
    return QString::fromLatin1(bytes).trimmed().toLower();
}

enum class Charset { Utf8, Latin1, Ascii };

// The first charset parameter decides, with quotes and case ignored: `text/html; charset="UTF-8"`
// gives Utf8. An empty or unknown name counts as named, so it gives Latin1 even for JSON.
Charset charsetOf(const QByteArray &contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    const QString mediaType = lowerAscii(parts.value(0));
    std::optional<QString> named;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || lowerAscii(parameter.left(equals)) != QLatin1String("charset"))
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size check keeps a lone quote from being taken for both the opening and the closing
        // one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        named = lowerAscii(value);
        break;
    }
    // Without a charset, JSON is read as UTF-8 and everything else as ISO-8859-1.
    if (!named)
        return mediaType == QLatin1String("application/json") ? Charset::Utf8 : Charset::Latin1;
    static const QStringList utf8{QStringLiteral("utf-8"), QStringLiteral("utf8")};
    static const QStringList ascii{QStringLiteral("us-ascii"),       QStringLiteral("ascii"),
                                   QStringLiteral("ansi_x3.4-1968"), QStringLiteral("iso-ir-6"),
                                   QStringLiteral("ansi_x3.4-1986"), QStringLiteral("iso_646.irv:1991"),
                                   QStringLiteral("iso646-us"),      QStringLiteral("us"),
                                   QStringLiteral("ibm367"),         QStringLiteral("cp367"),
                                   QStringLiteral("csascii")};
    if (utf8.contains(*named))
        return Charset::Utf8;
    if (ascii.contains(*named))
        return Charset::Ascii;
    return Charset::Latin1; // ISO-8859-1 under any of its names, and every charset we do not know
}

} // namespace

// Built at the first call and handed out by reference, so a change made here applies to the hops
// sent after it, as tlsConfiguration reads it anew for each.
Trust &trust() {
    static Trust instance = makeBuildTrust();
    return instance;
}

// The extra certificates are added to the default ones, and just for the listed origins. As
// wireRequest asks again for each hop, a redirect to another origin does not take them along.
QSslConfiguration tlsConfiguration(const QUrl &url) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const Trust &extra = trust();
    for (const QUrl &origin : extra.origins) {
        if (sameOrigin(origin, url)) {
            config.addCaCertificates(extra.certificates);
            break;
        }
    }
    return config;
}

bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(443) == b.port(443);
}

std::optional<QString> decodeText(const QByteArray &body, const QByteArray &contentType) {
    switch (charsetOf(contentType)) {
    case Charset::Utf8: {
        // Stateless makes a character cut off at the end of the body an error; otherwise the
        // decoder would hold its bytes back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(body);
        // Checked after the assignment above, because decode() returns a proxy that is converted
        // only when it becomes a QString.
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    case Charset::Ascii:
        for (const char c : body)
            if (static_cast<unsigned char>(c) > 0x7F)
                return std::nullopt;
        return QString::fromLatin1(body);
    case Charset::Latin1:
        break;
    }
    return QString::fromLatin1(body); // every byte is a valid ISO-8859-1 character
}

std::optional<QJsonValue> decodeJson(const Response &response, QString *error) {
    // Parsed as a JSON text of any kind, also a bare string or number: inside brackets, as UTF-8.
    const auto notText = [error] {
        if (error)
            *error = QStringLiteral("the answer is not valid text in its encoding");
        return std::nullopt;
    };
    QByteArray utf8;
    if (charsetOf(response.contentType) == Charset::Utf8) {
        // UTF-8 is checked and parsed as it came, without a copy in UTF-16 and back (a master list of
        // ten thousand servers is megabytes).
        const std::optional<QByteArrayView> bytes = utf8Body(response);
        // The charset is known to be UTF-8 here, so nothing returned can only mean invalid bytes.
        if (!bytes)
            return notText();
        utf8.reserve(bytes->size() + 2);
        utf8.append('[').append(*bytes).append(']');
    } else {
        const std::optional<QString> text = decodeText(response.body, response.contentType);
        if (!text)
            return notText();
        utf8 = QByteArray("[") + text->toUtf8() + QByteArray("]");
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    // The brackets turn the body 42 into [42], an array of one. They would also let 1,2 or an
    // empty body parse, as [1,2] and [], so the size must be exactly one.
    if (parseError.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not a single JSON value");
        return std::nullopt;
    }
    return document.array().first();
}

// The view points into `response.body`, so the response must outlive it and stay unchanged.
// Nothing is returned both for another charset and for invalid UTF-8.
std::optional<QByteArrayView> utf8Body(const Response &response) {
    if (charsetOf(response.contentType) != Charset::Utf8)
        return std::nullopt;
    // A leading byte order mark goes, as decodeText drops it.
    QByteArrayView bytes(response.body);
    if (bytes.startsWith(QByteArrayView("\xEF\xBB\xBF")))
        bytes = bytes.sliced(3);
    if (!bytes.isValidUtf8())
        return std::nullopt;
    return bytes;
}

namespace {

// Built anew for each hop, as redirect() may have changed the URL and the headers. Cookies are on
// Manual, so a Cookie header goes out just as the request gives it. Of two headers with the same
// name the later one replaces the earlier.
QNetworkRequest wireRequest(const Request &request) {
    QNetworkRequest wire(request.url);
    wire.setSslConfiguration(tlsConfiguration(request.url));
    wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    wire.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    wire.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    wire.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    wire.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto &[name, value] : request.headers)
        wire.setRawHeader(name, value);
    return wire;
}

// Owns a QObject that its parent may delete first: the exchange's manager and replies belong to the
// application object too, so an exchange still under way when the application ends (a request out at
// quit) has its network thread stopped there, before the process's exit handlers free what that thread
// still uses.
template <typename T> class Owned {
public:
    explicit Owned(T *object) : m_object(object) {}
    // The pointer is null if the parent has already deleted the object, and deleting null does
    // nothing.
    ~Owned() { delete m_object.data(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T *get() const { return m_object.data(); }
    T *operator->() const { return m_object.data(); }

private:
    QPointer<T> m_object;
};

std::unique_ptr<Owned<QNetworkAccessManager>> makeManager() {
    // A manager of its own: its own connection and TLS state, gone when the exchange is over.
    auto manager = std::make_unique<Owned<QNetworkAccessManager>>(
        new QNetworkAccessManager(QCoreApplication::instance()));
    (*manager)->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    (*manager)->setAutoDeleteReplies(false);
    return manager;
}

Failure networkFailure(const QNetworkReply &reply) {
    return Failure{Failure::Kind::Transport, reply.errorString(), Failure::Reason::Network, reply.error()};
}

// The most of an answer read whole that may wait inside Qt before it is taken.
constexpr qint64 kAnswerBufferSize = 256 * 1024;

} // namespace

namespace internal {

// Other 3xx statuses, such as 304, are returned to the caller as answers.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Failure failure(Failure::Reason reason, QString description) {
    const auto kind = reason == Failure::Reason::TimedOut ? Failure::Kind::Timeout : Failure::Kind::Transport;
    return Failure{kind, std::move(description), reason, QNetworkReply::UnknownNetworkError};
}

// Returns nothing when the URL may be used. exchange() calls it at the start of each hop, which
// covers the first URL as well as every redirect target.
std::optional<Failure> refuseInsecure(const Request &request) {
    if (request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return failure(Failure::Reason::LeftHttps,
                   QStringLiteral("refused to leave HTTPS for %1").arg(request.url.scheme()));
}

// Rewrites the request in place for the next hop. The refusals come first, so a refused request is
// left unchanged, and the URL is replaced last because the origin checks compare the new one with
// the old.
std::optional<Failure> redirect(Request &request, int status, const QByteArray &location, int redirects,
                                bool keepOrigin) {
    // `redirects` counts those already followed, from 0: with a limit of 5, the values 0 to 4 pass
    // and the sixth redirect is refused.
    if (redirects >= kMaxRedirects)
        return failure(Failure::Reason::TooManyRedirects,
                       QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
    const QUrl next = request.url.resolved(QUrl::fromEncoded(location));
    if (keepOrigin && !sameOrigin(next, request.url))
        return failure(Failure::Reason::BodyRedirected,
                       QStringLiteral("refused a redirect of a request with a body to another origin (%1)")
                           .arg(next.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                              QUrl::RemoveUserInfo)
                                    .toString()));
    // The headers are gone for the rest of the exchange, even if a later redirect leads back to
    // the first origin.
    if (!sameOrigin(next, request.url)) {
        // Credentials belong to the origin they were given for.
        request.headers.removeIf([](const auto &header) {
            return header.first.compare("Authorization", Qt::CaseInsensitive) == 0 ||
                   header.first.compare("Cookie", Qt::CaseInsensitive) == 0;
        });
    }
    // A POST answered with 302 goes on as a GET without body or Content-Type, while 307 and 308
    // repeat the method and the body.
    if ((status == 301 || status == 302 || status == 303) && request.method != "GET" &&
        request.method != "HEAD") {
        request.method = "GET";
        request.body.clear();
        request.headers.removeIf([](const auto &header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    request.url = next;
    return std::nullopt;
}

namespace {
// A plain int without a lock, so exchanges must start, end and be counted on one thread.
int g_underWay = 0;
} // namespace

UnderWay::UnderWay() {
    ++g_underWay;
}

UnderWay::~UnderWay() {
    --g_underWay;
}

} // namespace internal

// Keeps fractions: 1500 ms gives "1.5" and 30000 ms gives "30".
QString seconds(std::chrono::milliseconds limit) {
    return QString::number(double(limit.count()) / 1000.0);
}

// Integer division after adding 999 rounds up: 1500 gives 2499 / 1000 = 2, and 1000 stays 1. Zero
// is shown as 1.
QString secondsRoundedUp(std::chrono::milliseconds limit) {
    return QString::number(qMax<qint64>(1, (limit.count() + 999) / 1000));
}

using namespace internal;

int exchangesUnderWay() {
    return g_underWay;
}

// The request is taken by value because the coroutine needs it after the caller's expression has
// ended, and because redirect() changes it.
QCoro::Task<std::expected<Response, Failure>> exchange(Request request) {
    // Lives in the coroutine's frame, so the exchange stays counted while suspended and is
    // uncounted on every way out.
    const UnderWay underWay;
    // Set once before the loop: all hops share this limit, and a redirect does not start it again.
    const QDeadlineTimer deadline(request.timeout, Qt::PreciseTimer);
    const auto manager = makeManager();
    // Taken before the first hop because redirect() may clear the body. A request that began with
    // one stays bound to its origin even after it has become a GET.
    const bool keepOrigin = !request.body.isEmpty();
    const qint64 maxBody = std::max<qint64>(request.maxBodySize, 0);
    const Failure tooLarge =
        failure(Failure::Reason::TooLarge, QStringLiteral("answer larger than %1 bytes").arg(maxBody));

    for (int redirects = 0;; ++redirects) {
        if (const auto refused = refuseInsecure(request))
            co_return std::unexpected(*refused);
        const Owned<QNetworkReply> reply(
            (*manager)->sendCustomRequest(wireRequest(request), request.method, request.body));
        // The body is taken as it arrives, so Qt holds at most this much more of it at any time.
        reply->setReadBufferSize(std::min(maxBody, kAnswerBufferSize - 1) + 1);
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());

        enum class End { Open, TimedOut, TooLarge };
        End end = End::Open;
        QByteArray body;
        // The end of this hop: the reply finished, the limit ran out or the answer outgrew its bound.
        WaitOrDeadline waiter;
        // The first reason is kept; later signals cannot replace it.
        const auto stop = [&](End why) {
            if (end != End::Open)
                return;
            end = why;
            waiter.wake();
        };
        // A declared length above the bound ends the hop before the body arrives. Without a usable
        // length, takeBody alone keeps the bound.
        const auto takeHead = [&] {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > maxBody)
                stop(End::TooLarge);
        };
        const auto takeBody = [&] {
            if (end != End::Open)
                return;
            // Compared with the room left, so `body` never grows past the bound: with 900 of 1000
            // bytes taken, 101 more are refused unread.
            if (reply->bytesAvailable() > maxBody - body.size())
                return stop(End::TooLarge);
            body += reply->readAll();
        };
        QObject::connect(&waiter, &WaitOrDeadline::deadlinePassed, &waiter, [&] { stop(End::TimedOut); });
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &waiter, takeHead);
        QObject::connect(reply.get(), &QIODevice::readyRead, &waiter, takeBody);
        QObject::connect(reply.get(), &QNetworkReply::finished, &waiter, &WaitOrDeadline::wake);
        // `finished` is not emitted again for a reply that has already finished, so waiting for it
        // would last until the limit.
        if (remaining.count() <= 0)
            end = End::TimedOut;
        else if (!reply->isFinished())
            co_await waiter.wait(remaining);
        // Disconnected before any abort(), which emits signals of its own that would call the
        // lambdas again.
        QObject::disconnect(reply.get(), nullptr, &waiter, nullptr);
        // Takes what no signal has delivered, such as the rest of a reply that finished before the
        // connections were made. This can still find the answer too large, so the checks of `end`
        // come after it.
        if (end == End::Open) {
            takeHead();
            takeBody();
        }
        if (end == End::TimedOut) {
            reply->abort();
            co_return std::unexpected(failure(
                Failure::Reason::TimedOut,
                QStringLiteral("no complete answer within %1 seconds").arg(seconds(request.timeout))));
        }
        if (end == End::TooLarge) {
            reply->abort();
            co_return std::unexpected(tooLarge);
        }

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt also reports an error for answers such as 404. Status 0 means that no HTTP answer
        // came, and only then is the error a failure of the exchange.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            co_return std::unexpected(networkFailure(*reply.get()));

        if (isRedirect(status)) {
            const QByteArray location = reply->rawHeader("Location");
            // With no target to follow, the redirect itself is the answer.
            if (location.isEmpty())
                co_return Response{status, reply->rawHeader("Content-Type"), std::move(body),
                                   reply->rawHeader("ETag")};
            if (const auto failure = redirect(request, status, location, redirects, keepOrigin))
                co_return std::unexpected(*failure);
            continue;
        }
        co_return Response{status, reply->rawHeader("Content-Type"), std::move(body),
                           reply->rawHeader("ETag")};
    }
}

} // namespace https
