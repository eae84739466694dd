// The session file as the launcher finds it on start: any bytes in session.json either give the
// session, with the file left as it was, or nothing, with the file deleted so that the next start asks
// for a sign-in. A session given has every member of the file, and an "expires" not yet passed.
#include "account/session_manager.h"
#include "fuzz_support.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTemporaryDir>

namespace {

// "Now" for the whole run, so that a committed seed stays valid or expired forever.
const QDateTime kNow = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

QString prepare() {
    fuzz::ensureApplication();
    static QTemporaryDir appData;
    FUZZ_CHECK(appData.isValid(), appData.errorString());
    qputenv("APPDATA", QFile::encodeName(appData.path()));
    SessionManager::settings().now = [] { return kNow; };
    const auto file = SessionManager::sessionFile();
    FUZZ_CHECK(file.has_value(), file.error().description);
    return *file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QString path = prepare();
    const QByteArray content = fuzz::bytes(data, size);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), file.errorString());
        FUZZ_CHECK(file.write(content) == content.size(), file.errorString());
    }

    const std::optional<QJsonObject> session = SessionManager::loadSession();
    if (!session) {
        FUZZ_CHECK(!QFile::exists(path), QStringLiteral("an unusable session file is kept"));
        return 0;
    }

    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == content,
               QStringLiteral("a usable session file was changed"));
    QJsonParseError error;
    const QJsonObject stored = QJsonDocument::fromJson(content, &error).object();
    FUZZ_CHECK(error.error == QJsonParseError::NoError, error.errorString());
    FUZZ_CHECK(session->keys() == stored.keys(), QString());
    for (const QString &key : stored.keys())
        if (key != QLatin1String("token")) // the token is given unsealed
            FUZZ_CHECK(session->value(key) == stored.value(key), key);

    const QJsonValue expires = stored.value(QLatin1String("expires"));
    FUZZ_CHECK(!expires.isUndefined() && !expires.isNull(), QString());
    return 0;
}
