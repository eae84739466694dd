/*
 * Sends the account API's requests and reduces each reply to an object, a truth value or nothing.
 * Sign-in and registration build a compact JSON body and share postForAnswer, which treats them
 * alike except for status 201. The token check builds its own request, because the token travels
 * in a header instead of a body. Origin and time-out are read from the shared settings while a
 * request is being built, so a change there reaches the next request and not one already sent.
 */
#include "account/auth_service.h"

#include "net/https_client.h"
#include "utils/json_text.h"

#include <QJsonValue>

namespace {

const https::Headers kJsonPostHeaders{{"Content-Type", "application/json; charset=utf-8"},
                                      {"Accept", "application/json"}};

// The largest answer of the account API taken: a session or a verdict is a few hundred bytes.
constexpr qint64 kMaxAccountAnswerSize = 1024 * 1024;

// With status 201 the caller gets the object when acceptCreated is true and nothing when it is
// false; 204 gives nothing either way.
QCoro::Task<std::optional<QJsonObject>> postForAnswer(QString path, QByteArray body, bool acceptCreated) {
    https::Request request;
    request.method = "POST";
    request.url = AuthService::endpoint(path);
    request.headers = kJsonPostHeaders;
    request.body = std::move(body);
    request.timeout = AuthService::settings().timeout;
    request.maxBodySize = kMaxAccountAnswerSize;
    const auto response = co_await https::exchange(std::move(request));
    // The status is judged before the body is decoded, so a refusal that explains itself in JSON
    // still ends as nothing.
    if (!response || !(response->status == 200 || (acceptCreated && response->status == 201)))
        co_return std::nullopt;
    const std::optional<QJsonValue> answer = https::decodeJson(*response);
    // A bare array or string is valid JSON too, but callers look up members by name.
    if (!answer || !answer->isObject())
        co_return std::nullopt;
    co_return answer->toObject();
}

} // namespace

AuthService::Settings &AuthService::settings() {
    static Settings instance;
    return instance;
}

QUrl AuthService::endpoint(const QString &path) {
    QUrl url = settings().origin;
    // Replaces the origin's whole path: an origin ending in /base yields /api/auth/login, not
    // /base/api/auth/login. The stored origin is untouched, since url is a copy.
    url.setPath(path);
    return url;
}

QCoro::Task<std::optional<QJsonObject>> AuthService::login(QString email, QString password) {
    QByteArray body = json::compactObject({{"email", email}, {"password", password}});
    co_return co_await postForAnswer(QStringLiteral("/api/auth/login"), std::move(body), false);
}

QCoro::Task<std::optional<QJsonObject>> AuthService::registerAccount(QString name, QString email,
                                                                     QString password,
                                                                     QString passwordConfirmation,
                                                                     QString veltranaId) {
    QByteArray body = json::compactObject({{"name", name},
                                           {"email", email},
                                           {"password", password},
                                           {"password_confirmation", passwordConfirmation},
                                           {"veltrana_id", veltranaId}});
    co_return co_await postForAnswer(QStringLiteral("/api/auth/register"), std::move(body), true);
}

QCoro::Task<bool> AuthService::validateToken(QString token) {
    https::Request request;
    request.url = endpoint(QStringLiteral("/api/auth/validate-token"));
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Accept", "application/json"}};
    request.timeout = settings().timeout;
    request.maxBodySize = kMaxAccountAnswerSize;
    const auto response = co_await https::exchange(std::move(request));
    if (!response || response->status != 200)
        co_return false;
    const std::optional<QJsonValue> answer = https::decodeJson(*response);
    // Type and value must both match: 1, the string "true" and an absent member all give false.
    co_return answer && answer->isObject() &&
        answer->toObject().value(QLatin1String("valid")) == QJsonValue(true);
}
