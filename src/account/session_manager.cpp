/*
 * Keeps the signed-in session as a small JSON file and hands it back only while it is usable.
 * Every operation first resolves the path through sessionFile and appDirectory, so a folder that
 * cannot be had ends it before the session file is touched. Saving seals the token and encodes it
 * as base64; loading reverses this after checking encoding, syntax and expiry. Reading can also
 * delete: a file that fails those checks is removed, even when the call came from getToken or
 * getUsername.
 */
#include "account/session_manager.h"

#include "platform/platform.h"
#include "utils/json_text.h"
#include "utils/system_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

using Result = SessionManager::Result<void>;
using Failure = SessionManager::Failure;

// The result is ignored because the caller returns nothing either way; a file that stays is judged
// again at the next read.
void deleteQuietly(const QString &path) {
    QFile::remove(path);
}

// Mode 0600 for the file. A folder also needs the execute bit to be entered, so appDirectory adds
// ExeOwner and gets 0700.
[[maybe_unused]] constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// saveSession calls this between opening the temporary file and writing to it, so the content
// arrives only once the permissions are narrowed.
bool restrictToOwner([[maybe_unused]] QFileDevice &file) {
#ifdef Q_OS_WIN
    return true; // the user's own APPDATA
#else
    return file.setPermissions(kOwnerOnly);
#endif
}

} // namespace

SessionManager::Settings &SessionManager::settings() {
    static Settings instance;
    return instance;
}

// On Linux with neither APPDATA nor XDG_DATA_HOME set, the base is normally .local/share in the
// home folder.
SessionManager::Result<QString> SessionManager::appDirectory() {
    QString base = qEnvironmentVariable("APPDATA");
#ifndef Q_OS_WIN
    // APPDATA is a Windows variable; elsewhere the user's data folder serves when it is not set.
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    if (base.isEmpty())
        return std::unexpected(Failure{Failure::Kind::NoAppDataFolder, kNoAppDataMessage});
    const QString folder = syspath::join(base, kAppFolderName);
    // A plain file of the same name fails both tests and ends as FolderNotMade.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return std::unexpected(
            Failure{Failure::Kind::FolderNotMade, QStringLiteral("cannot create the folder %1").arg(folder)});
#ifndef Q_OS_WIN
    // The folder is this user's alone, an older build's too (Windows keeps APPDATA so by itself).
    QFile::setPermissions(folder, kOwnerOnly | QFileDevice::ExeOwner);
#endif
    return folder;
}

SessionManager::Result<QString> SessionManager::sessionFile() {
    const auto folder = appDirectory();
    if (!folder)
        return std::unexpected(folder.error());
    return syspath::join(*folder, kSessionFileName);
}

std::optional<QJsonObject> SessionManager::loadSession() {
    const auto path = sessionFile();
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.exists())
        return std::nullopt;

    // Anything unusable is deleted, so the next start asks for a sign-in instead of failing again.
    auto discard = [&]() -> std::optional<QJsonObject> {
        // Windows refuses to delete a file that is still open here, so closing comes first.
        file.close();
        deleteQuietly(*path);
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return discard();
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own; only error() tells a broken read from a complete
    // one.
    if (file.error() != QFileDevice::NoError || bytes.isEmpty())
        return discard();
    // Only the error flag is used; the parser below reads the raw bytes. Stateless makes a
    // character cut off at the end of the file an error instead of the start of a next chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return discard();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return discard();
    QJsonObject session = document.object();

    const std::optional<iso8601::Instant> expires =
        iso8601::parse(json::memberText(session, QLatin1String("expires")).value_or(QString()));
    if (!expires)
        return discard();
    // The comparison is strict: a session expiring at 12:00:00 is still given at exactly 12:00:00
    // and deleted after that.
    if (*expires < iso8601::Instant::fromDateTime(settings().now()))
        return discard();

    const QJsonValue token = session.value(QLatin1String("token"));
    if (token.isString()) {
        // Strict decoding separates sealed tokens from clear ones: "abc.def" contains a dot, which
        // is not base64, so it skips unsealing and stays as it is.
        const auto decoded = QByteArray::fromBase64Encoding(token.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // Must be the same folder that saveSession passes to sealToken; both take it from the
        // session file's path.
        const QString folder = QFileInfo(*path).absolutePath();
        if (decoded && !decoded.decoded.isEmpty()) {
            if (const auto plain = veltrana::platform::unsealToken(decoded.decoded, folder))
                session.insert(QLatin1String("token"), QString::fromUtf8(*plain));
        }
        // A token that does not unseal (written in the clear by an earlier build) is given unchanged.
    }
    return session;
}

// The old file is replaced only by the final commit. A failure at any earlier step leaves it as it
// was, and the uncommitted temporary file is dropped.
Result SessionManager::saveSession(const QString &token, const QString &username, iso8601::Instant expires) {
    const auto path = sessionFile();
    if (!path)
        return std::unexpected(path.error());
    const auto sealed = veltrana::platform::sealToken(token.toUtf8(), QFileInfo(*path).absolutePath());
    if (!sealed)
        return std::unexpected(Failure{Failure::Kind::TokenNotSealed, sealed.error()});
    // Sealed bytes are binary and cannot stand in JSON as they are; base64 is plain ASCII, so the
    // Latin-1 conversion loses nothing.
    const QByteArray content = json::compactObject({{"token", QString::fromLatin1(sealed->toBase64())},
                                                    {"username", username},
                                                    {"expires", iso8601::format(expires)}});
    // A temporary file renamed over the old one: a crash or a full disk never leaves a damaged or
    // missing session behind.
    QSaveFile file(*path);
    // Readable and writable by this user alone, whatever an older file allowed.
    if (!file.open(QIODevice::WriteOnly) || !restrictToOwner(file) || file.write(content) != content.size() ||
        !file.flush() || !file.commit())
        return std::unexpected(Failure{Failure::Kind::FileNotWritten,
                                       QStringLiteral("cannot write %1: %2").arg(*path, file.errorString())});
    return {};
}

Result SessionManager::clearSession() {
    const auto path = sessionFile();
    if (!path)
        return std::unexpected(path.error());
    QFile file(*path);
    // An absent file counts as success, so clearing twice does no harm.
    if (file.exists() && !file.remove())
        return std::unexpected(
            Failure{Failure::Kind::FileNotDeleted,
                    QStringLiteral("cannot delete %1: %2").arg(*path, file.errorString())});
    return {};
}

namespace {
// Each call loads the file again, so of two reads in a row the second may find the session just
// expired.
std::optional<QString> sessionMember(QLatin1String name) {
    const auto session = SessionManager::loadSession();
    if (!session)
        return std::nullopt;
    return json::memberText(*session, name);
}
} // namespace

std::optional<QString> SessionManager::getToken() {
    return sessionMember(QLatin1String("token"));
}

std::optional<QString> SessionManager::getUsername() {
    return sessionMember(QLatin1String("username"));
}
