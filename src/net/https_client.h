#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

class QJsonValue;
class RateLimiter;

// One HTTPS exchange on a connection of its own, as the account client, the master list and the
// update manifest make them: certificates verified, redirects followed by hand (at most five, never
// away from HTTPS, credentials never carried to another origin, a request with a body never sent to
// another origin at all), one time limit over the whole exchange, a limit on the size of an answer read
// whole, and the response body turned into text by its Content-Type.
namespace https {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// The most of an answer `exchange` holds unless a request says otherwise.
inline constexpr qint64 kMaxAnswerSize = 1024 * 1024;

// What the launcher calls itself to its own servers (the update host, the game's files, the master list).
inline constexpr char kUserAgent[] = "VeltranaLauncher/1.0";

struct Request {
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    QByteArray body;
    std::chrono::milliseconds timeout{12000};
    // The largest body `exchange` accepts, after any content decoding (`stream` hands bodies on instead).
    qint64 maxBodySize = kMaxAnswerSize;
    // With `stream` and `exchangeAside`: the answer is read no faster than this limiter allows (it
    // outlives the exchange; net/rate_limiter.h). `exchange` does not heed it.
    RateLimiter *rateLimit = nullptr;
};

struct Response {
    int status = 0;
    QByteArray contentType; // the Content-Type header as received, empty when absent
    QByteArray body;
    // The ETag header as received (quotes kept), empty when absent: sent back as If-None-Match, a 304
    // answer (no body) says the resource has not changed since.
    QByteArray etag;
};

struct Failure {
    enum class Kind { Timeout, Transport };
    // What ended the exchange: the network stack's error (in `network`), or one of the client's own
    // limits and refusals. The user reads it in words of its own (net/failure_words.h).
    enum class Reason { Network, TimedOut, TooLarge, TooManyRedirects, LeftHttps, BodyRedirected };
    Kind kind = Kind::Transport;
    QString description; // in English, for logs and tests; never shown
    Reason reason = Reason::Network;
    QNetworkReply::NetworkError network = QNetworkReply::UnknownNetworkError;
};

// The build's extra certificate authority, trusted in addition to the system's for `origins` only.
struct Trust {
    QList<QSslCertificate> certificates;
    QList<QUrl> origins;
};
Trust &trust();

// The TLS settings of every connection to `url`: the peer verified against the system's certificate
// authorities, and the build's extra one when `url` is one of its origins.
QSslConfiguration tlsConfiguration(const QUrl &url);

inline constexpr int kMaxRedirects = 5;

// The whole answer. A body larger than `request.maxBodySize` fails the exchange (Transport) as soon as it
// shows: at the head when its declared length is larger, else once that much has arrived; the rest is not
// read. A request with a body stays on the origin it was sent to: a redirect elsewhere fails (Transport)
// before anything goes there.
QCoro::Task<std::expected<Response, Failure>> exchange(Request request);

// How many exchanges and streams are under way, so that a program can let them end before it does.
int exchangesUnderWay();

// The status line and headers of a streamed response.
struct Head {
    int status = 0;
    std::optional<qint64> length; // the declared body length (Content-Length)
    QByteArray contentType;       // the Content-Type header as received, empty when absent
    QByteArray etag;              // the ETag header as received, empty when absent
};

// What the receiver of a streamed response wants next.
enum class Flow { Continue, Stop };

// The most of a streamed body handed over at once (from one buffer, reused for every piece).
inline constexpr qint64 kStreamChunkSize = 1024 * 1024;

// The same exchange with a response body too large to hold, run by a thread of its own on a connection it
// reads itself: the body is handed to `onChunk` piece by piece as it arrives, in order (a piece is valid
// during the call only), so that a receiver that writes and hashes it does so on that thread, with no copy
// and no hand-over between threads. `onHead` and `onChunk` are called on that thread, one call at a time;
// the caller's thread only waits, and resumes once the thread is done. What goes to the server is what
// `exchange` sends for the same request (its headers, then those the network stack adds: Host,
// Content-Length, Connection, Accept-Encoding, Accept-Language and User-Agent, named and ordered as there),
// and a body in one of the encodings offered is decoded as there, its declared length then unknown.
// `request.timeout` limits the wait for the head (connecting and redirects included), `idleTimeout` every
// later wait for more of the body. `onHead` sees the final head (never a redirect) and the body is read only
// while the receivers answer Continue; Stop ends the exchange at once and is no failure. Gives the final
// head once the body has ended or a receiver has stopped; a transfer broken off half-way fails.
QCoro::Task<std::expected<Head, Failure>> stream(Request request, std::chrono::milliseconds idleTimeout,
                                                 std::function<Flow(const Head &)> onHead,
                                                 std::function<Flow(QByteArrayView)> onChunk);

// The same exchange as `exchange` (the same limits, the same answer and the same failures, a body cut
// short after the head included), made and read the way `stream` makes and reads one: by a thread of its
// own, which runs below the program's other threads, while the caller's thread only waits. For an exchange
// that repeats in the background while the user does something else, so that neither its connection nor
// its answer takes processor time from the threads that draw. What goes to the server is what `exchange`
// sends for the same request.
QCoro::Task<std::expected<Response, Failure>> exchangeAside(Request request);

// The body as text: UTF-8 for "application/json" without a charset; otherwise the charset named
// (UTF-8, ISO-8859-1 or US-ASCII under their usual names); ISO-8859-1 when none or an unknown one is
// named. Nothing when the bytes are not valid in that encoding.
std::optional<QString> decodeText(const QByteArray &body, const QByteArray &contentType);

// decodeText, then JSON. Nothing for undecodable text or malformed JSON; the error text in `error`.
std::optional<QJsonValue> decodeJson(const Response &response, QString *error = nullptr);

// The body as decodeJson reads it when its encoding is UTF-8: without a leading byte order mark, and valid
// UTF-8. Nothing for another encoding or for bytes that are not valid UTF-8.
std::optional<QByteArrayView> utf8Body(const Response &response);

// scheme, host and port
bool sameOrigin(const QUrl &a, const QUrl &b);

// A time limit in seconds ("12", "0.2"), for the descriptions of failures.
QString seconds(std::chrono::milliseconds limit);

// A time limit in whole seconds, rounded up and at least 1 ("12", "1" for 0.2 s, "2" for 1.5 s), for
// words that name no fractions.
QString secondsRoundedUp(std::chrono::milliseconds limit);

// The network stack's word for a socket's failure, as an exchange of its own reports it.
QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error);

} // namespace https
