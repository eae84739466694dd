#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <optional>
#include <utility>

class QJsonValue;

// One HTTPS exchange on a connection of its own, as the account client, the master list and the
// update manifest make them: certificates verified, redirects followed by hand (at most five, never
// away from HTTPS, credentials never carried to another origin), one time limit over the whole
// exchange, and the response body turned into text by its Content-Type.
namespace https {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

struct Request {
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    QByteArray body;
    std::chrono::milliseconds timeout{12000};
};

struct Response {
    int status = 0;
    QByteArray contentType; // the Content-Type header as received, empty when absent
    QByteArray body;
};

struct Failure {
    enum class Kind { Timeout, Transport };
    Kind kind = Kind::Transport;
    QString description;
};

// The build's extra certificate authority, trusted in addition to the system's for `origins` only.
struct Trust {
    QList<QSslCertificate> certificates;
    QList<QUrl> origins;
};
Trust &trust();

inline constexpr int kMaxRedirects = 5;

QCoro::Task<std::expected<Response, Failure>> exchange(Request request);

// The body as text: UTF-8 for "application/json" without a charset; otherwise the charset named
// (UTF-8, ISO-8859-1 or US-ASCII under their usual names); ISO-8859-1 when none or an unknown one is
// named. Nothing when the bytes are not valid in that encoding.
std::optional<QString> decodeText(const QByteArray &body, const QByteArray &contentType);

// decodeText, then JSON. Nothing for undecodable text or malformed JSON; the error text in `error`.
std::optional<QJsonValue> decodeJson(const Response &response, QString *error = nullptr);

// scheme, host and port
bool sameOrigin(const QUrl &a, const QUrl &b);

} // namespace https
