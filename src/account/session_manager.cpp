#include "account/session_manager.h"

#include "utils/json_text.h"
#include "platform/platform.h"
#include "utils/system_path.h"
#include "utils/windows_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

using Result = SessionManager::Result<void>;
using Failure = SessionManager::Failure;

Failure describe(QSettings::Status status) {
    if (status == QSettings::FormatError)
        return {Failure::Kind::StoreDamaged, QStringLiteral("the preference store is damaged")};
    return {Failure::Kind::StoreUnusable, QStringLiteral("the preference store cannot be accessed")};
}

// Windows path text in this system's form.
QString native(QString windowsPath) {
#ifdef Q_OS_WIN
    return windowsPath;
#else
    return windowsPath.replace(u'\\', u'/');
#endif
}

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

void deleteQuietly(const QString &path) { QFile::remove(path); }

} // namespace

SessionManager::Settings &SessionManager::settings() {
    static Settings instance;
    return instance;
}

QString SessionManager::normalizePath(const QString &path) { return native(winpath::normalize(path)); }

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
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return std::unexpected(
            Failure{Failure::Kind::FolderNotMade, QStringLiteral("cannot create the folder %1").arg(folder)});
    return folder;
}

SessionManager::Result<QString> SessionManager::sessionFile() {
    const auto folder = appDirectory();
    if (!folder)
        return std::unexpected(folder.error());
    return syspath::join(*folder, kSessionFileName);
}

QCoro::Task<std::optional<QJsonObject>> SessionManager::loadSession() {
    const auto path = sessionFile();
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.exists())
        co_return std::nullopt;

    // Anything unusable is deleted, so the next start asks for a sign-in instead of failing again.
    auto discard = [&]() -> std::optional<QJsonObject> {
        file.close();
        deleteQuietly(*path);
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        co_return discard();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.isEmpty())
        co_return discard();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        co_return discard();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        co_return discard();
    QJsonObject session = document.object();

    const std::optional<iso8601::Instant> expires =
        iso8601::parse(json::memberText(session, QLatin1String("expires")).value_or(QString()));
    if (!expires)
        co_return discard();
    if (*expires < iso8601::Instant::fromDateTime(settings().now()))
        co_return discard();

    const QJsonValue token = session.value(QLatin1String("token"));
    if (token.isString()) {
        const auto decoded =
            QByteArray::fromBase64Encoding(token.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QString folder = QFileInfo(*path).absolutePath();
        if (decoded && !decoded.decoded.isEmpty()) {
            if (const auto plain = veltrana::platform::unsealToken(decoded.decoded, folder))
                session.insert(QLatin1String("token"), QString::fromUtf8(*plain));
        }
        // A token that does not unseal (written in the clear by an earlier build) is given unchanged.
    }
    co_return session;
}

QCoro::Task<Result> SessionManager::saveSession(QString token, QString username, iso8601::Instant expires) {
    const auto path = sessionFile();
    if (!path)
        co_return std::unexpected(path.error());
    const auto sealed = veltrana::platform::sealToken(token.toUtf8(), QFileInfo(*path).absolutePath());
    if (!sealed)
        co_return std::unexpected(Failure{Failure::Kind::TokenNotSealed, sealed.error()});
    const QByteArray content = json::compactObject({{"token", QString::fromLatin1(sealed->toBase64())},
                                                    {"username", username},
                                                    {"expires", iso8601::format(expires)}});
    // A temporary file renamed over the old one: a crash or a full disk never leaves a damaged or
    // missing session behind.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush() ||
        !file.commit())
        co_return std::unexpected(
            Failure{Failure::Kind::FileNotWritten,
                    QStringLiteral("cannot write %1: %2").arg(*path, file.errorString())});
    co_return {};
}

QCoro::Task<Result> SessionManager::clearSession() {
    const auto path = sessionFile();
    if (!path)
        co_return std::unexpected(path.error());
    QFile file(*path);
    if (file.exists() && !file.remove())
        co_return std::unexpected(
            Failure{Failure::Kind::FileNotDeleted,
                    QStringLiteral("cannot delete %1: %2").arg(*path, file.errorString())});
    co_return {};
}

namespace {
QCoro::Task<std::optional<QString>> sessionMember(QLatin1String name) {
    const auto session = co_await SessionManager::loadSession();
    if (!session)
        co_return std::nullopt;
    co_return json::memberText(*session, name);
}
} // namespace

QCoro::Task<std::optional<QString>> SessionManager::getToken() {
    co_return co_await sessionMember(QLatin1String("token"));
}

QCoro::Task<std::optional<QString>> SessionManager::getUsername() {
    co_return co_await sessionMember(QLatin1String("username"));
}

QCoro::Task<SessionManager::Result<std::optional<QString>>> SessionManager::loadGameInstallDirectory() {
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    const QString stored = settings.value(kInstallDirectoryKey).toString();
    if (!isBlank(stored))
        co_return stored;
    const QString legacy = settings.value(kLegacyExePathKey).toString();
    if (isBlank(legacy))
        co_return std::optional<QString>();
    // Take the folder of an older installation's executable over, as found.
    const QString folder = winpath::folderOf(legacy);
    settings.setValue(kInstallDirectoryKey, folder);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    co_return folder;
}

QCoro::Task<Result> SessionManager::saveGameInstallDirectory(QString path) {
    QSettings settings;
    settings.setValue(kInstallDirectoryKey, normalizePath(path));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    co_return {};
}

QCoro::Task<SessionManager::Result<bool>> SessionManager::loadDarkTheme() {
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    co_return settings.value(kThemeModeKey).toString() != QLatin1String("light");
}

QCoro::Task<Result> SessionManager::saveDarkTheme(bool dark) {
    QSettings settings;
    settings.setValue(kThemeModeKey, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    co_return {};
}

QCoro::Task<SessionManager::Result<QHash<QString, QString>>> SessionManager::loadPreferences(QStringList keys) {
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    QHash<QString, QString> values;
    for (const QString &key : keys) {
        const QVariant value = settings.value(key);
        if (value.isValid())
            values.insert(key, value.toString());
    }
    co_return values;
}

QCoro::Task<Result> SessionManager::savePreferences(QHash<QString, QString> values) {
    QSettings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    if (settings.status() != QSettings::NoError)
        co_return std::unexpected(describe(settings.status()));
    co_return {};
}

QCoro::Task<SessionManager::Result<std::optional<QString>>> SessionManager::resolveGameExecutable() {
    {
        QSettings settings;
        if (settings.status() != QSettings::NoError)
            co_return std::unexpected(describe(settings.status()));
        const QVariant legacy = settings.value(kLegacyExePathKey);
        if (legacy.isValid() && QFileInfo(legacy.toString()).isFile())
            co_return legacy.toString();
    }
    const auto folder = co_await loadGameInstallDirectory();
    if (!folder)
        co_return std::unexpected(folder.error());
    if (!*folder)
        co_return std::optional<QString>();
    const QString direct = syspath::join(**folder, kGameExecutable);
    if (QFileInfo(direct).isFile())
        co_return direct;
    const QString inWindows =
        syspath::join(syspath::join(**folder, QStringLiteral("Windows")), kGameExecutable);
    if (QFileInfo(inWindows).isFile())
        co_return inWindows;
    co_return std::optional<QString>();
}
