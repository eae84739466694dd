/*
 * Turns the JSON answer of an account request into a session and saves it through SessionManager,
 * parsing first so that an unusable answer stores nothing.
 */
#include "account/account_session.h"

#include "account/session_manager.h"

std::optional<AccountSession> AccountSession::fromAnswer(const QJsonObject &answer) {
    const QJsonValue token = answer.value(QLatin1String("token"));
    const QJsonValue username = answer.value(QLatin1String("username"));
    const QJsonValue expires = answer.value(QLatin1String("expires"));
    // A missing member reads as undefined, which is no string, so it is refused too.
    if (!token.isString() || !username.isString() || !expires.isString())
        return std::nullopt;
    const std::optional<iso8601::Instant> instant = iso8601::parse(expires.toString());
    if (!instant)
        return std::nullopt;
    return AccountSession{token.toString(), username.toString(), *instant};
}

QCoro::Task<bool> AccountSession::storeFromAnswer(QJsonObject answer) {
    const std::optional<AccountSession> session = fromAnswer(answer);
    if (!session)
        co_return false;
    const auto saved =
        SessionManager::saveSession(session->token, session->username, session->expires);
    // False means either an unusable answer or a failed save.
    co_return saved.has_value();
}
