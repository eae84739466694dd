// The account API's answers: any body and Content-Type, served over a real HTTPS exchange to sign-in
// (200), registration (201) and the token check (200). Both sign-in and registration read the answer
// alike; what they give is the JSON object of the body; the token check holds only for "valid": true;
// and a session read from the answer keeps its texts and an "expires" that writes out and reads back
// as the same instant.
//
// Input: the Content-Type on the first line, the body after it.
#include "account/account_session.h"
#include "account/auth_service.h"
#include "network_fixture.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonValue>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool prepared = [] {
        fuzz::server();
        AuthService::settings().origin = fuzz::server().origin();
        return true;
    }();
    (void)prepared;
    const fuzz::Answer answer = fuzz::answerOf(data, size);
    const QString shown = QString::fromUtf8(answer.contentType);

    fuzz::answerWith(200, answer);
    const auto signedIn = QCoro::waitFor(AuthService::login(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    const bool valid = QCoro::waitFor(AuthService::validateToken(QStringLiteral("token")));
    fuzz::answerWith(201, answer);
    const auto registered = QCoro::waitFor(
        AuthService::registerAccount(QStringLiteral("n"), QStringLiteral("a@b.c"), QStringLiteral("pw"),
                                     QStringLiteral("pw"), QStringLiteral("id")));

    FUZZ_CHECK(signedIn == registered, shown);
    FUZZ_CHECK(!valid || (signedIn && signedIn->value(QLatin1String("valid")) == QJsonValue(true)), shown);

    // Where the body is plain UTF-8 JSON by its type, the answer is exactly the object the body holds.
    if (answer.contentType == "application/json" || answer.contentType == "application/json; charset=utf-8") {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            FUZZ_CHECK(signedIn && *signedIn == document.object(), shown);
        if (signedIn && !answer.body.trimmed().isEmpty() && answer.body.trimmed().front() == '{')
            FUZZ_CHECK(error.error == QJsonParseError::NoError && document.object() == *signedIn, shown);
    }
    if (!signedIn)
        return 0;

    const std::optional<AccountSession> session = AccountSession::fromAnswer(*signedIn);
    if (!session)
        return 0;
    FUZZ_CHECK(session->token == signedIn->value(QLatin1String("token")).toString(), shown);
    FUZZ_CHECK(session->username == signedIn->value(QLatin1String("username")).toString(), shown);
    const QString written = iso8601::format(session->expires);
    const std::optional<iso8601::Instant> again = iso8601::parse(written);
    FUZZ_CHECK(!again || *again == session->expires, written);
    return 0;
}
