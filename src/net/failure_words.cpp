/*
 * Turns a failed exchange into a short Russian phrase for the user. network() decides by the
 * failure's reason and passes those that match an error of the network stack to networkWords(), so
 * both routes give the same words. Both are plain lookups without state, and a value that fits no
 * case ends in a general phrase.
 */
#include "net/failure_words.h"

namespace errortext {

QString networkWords(QNetworkReply::NetworkError error) {
    using E = QNetworkReply;
    // There is no default label, so a compiler that checks enum switches can point out a value
    // missing here; at run time it would get the general phrase at the end.
    switch (error) {
    case E::ConnectionRefusedError:
        return QStringLiteral("сервер отклонил соединение");
    case E::RemoteHostClosedError:
        return QStringLiteral("сервер закрыл соединение");
    case E::HostNotFoundError:
        return QStringLiteral("сервер не найден");
    // A proxy that is too slow counts as a timeout, apart from the other proxy errors below.
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return QStringLiteral("сервер не ответил вовремя");
    case E::OperationCanceledError:
        return QStringLiteral("соединение прервано");
    case E::SslHandshakeFailedError:
        return QStringLiteral("не удалось установить защищённое соединение");
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return QStringLiteral("нет подключения к сети");
    case E::TooManyRedirectsError:
        return QStringLiteral("слишком много перенаправлений");
    case E::InsecureRedirectError:
        return QStringLiteral("перенаправление на незащищённый адрес");
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
        return QStringLiteral("ошибка прокси-сервера");
    // Qt derives errors of this group from 4xx statuses. https::exchange() does not fail with
    // them, as it returns an answer that has a status as a Response.
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::AuthenticationRequiredError:
    case E::ContentReSendError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::UnknownContentError:
        return QStringLiteral("сервер отказал в запросе");
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
        return QStringLiteral("сервер нарушил протокол");
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownServerError:
        return QStringLiteral("ошибка на стороне сервера");
    case E::NoError:
    case E::UnknownNetworkError:
        break;
    }
    return QStringLiteral("ошибка соединения");
}

// `failure.network` is read for Reason::Network alone; https::internal::failure() fills it with
// UnknownNetworkError for the reasons it is given.
QString network(const https::Failure &failure, std::chrono::milliseconds limit) {
    using Reason = https::Failure::Reason;
    switch (failure.reason) {
    case Reason::Network:
        return networkWords(failure.network);
    case Reason::TimedOut:
        // The limit may show a fraction: 1500 ms reads as 1.5.
        return QStringLiteral("нет полного ответа за %1 с").arg(https::seconds(limit));
    case Reason::TooLarge:
        return QStringLiteral("ответ сервера слишком большой");
    case Reason::TooManyRedirects:
        return networkWords(QNetworkReply::TooManyRedirectsError);
    case Reason::LeftHttps:
        return networkWords(QNetworkReply::InsecureRedirectError);
    case Reason::BodyRedirected:
        return QStringLiteral("перенаправление на другой сервер отклонено");
    }
    return networkWords(QNetworkReply::UnknownNetworkError);
}

} // namespace errortext
