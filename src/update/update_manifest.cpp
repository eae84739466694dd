// The update manifest: fetched from the update host, read and checked, and its release signature verified.
#include "update/update_service.h"

#include "net/https_client.h"
#include "utils/duration_text.h"
#include "utils/ed25519.h"
#include "utils/json_text.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>


#include <cmath>

namespace {

const QString kManifestStatusText = QStringLiteral("Манифест обновления вернул HTTP ");
const QString kManifestFailedText = QStringLiteral("Не удалось проверить обновления: ");
const QString kNotAnObject = QStringLiteral("Некорректный манифест");
const QString kNoVersionOrHttps = QStringLiteral("В манифесте нет версии или HTTPS-ссылки");

// The digest as 32 bytes when `text` is 64 hex digits (either case), nothing otherwise.
std::optional<QByteArray> sha256FromHex(const QString &text) {
    if (text.size() != 64) // 32 bytes
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so each one
    // is checked first. The 64 that pass then give exactly 32 bytes.
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

// The archive's length as the manifest gives it: -1 when absent or null, nothing when it is not a whole
// number of bytes that a double holds exactly.
std::optional<qint64> sizeMember(const QJsonObject &object) {
    const QJsonValue value = object.value(QLatin1String("size"));
    // An absent size is told apart from a malformed one: -1 lets readManifest succeed, and the
    // signed paths refuse it later because they need a size of 0 or more.
    if (value.isUndefined() || value.isNull())
        return -1;
    const double number = value.toDouble(-1);
    // The default -1 stands in for text and other types, and !(number >= 0) also refuses NaN. The
    // upper limit is 2^53: 1000 passes, 1000.5 fails on floor, and anything above the limit fails
    // before the cast.
    if (!value.isDouble() || !(number >= 0) || number > 9007199254740992.0 || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

} // namespace

QByteArray UpdateService::builtInUpdatePublicKey() { return buildsettings::releasePublicKey(); }

// With an empty key the result is just what the manifest states, possibly no digest at all. With a
// key, success means that a digest is present and that the signature covers it together with the
// version and the size.
UpdateService::Result<std::optional<QByteArray>>
UpdateService::expectedArchiveDigest(const Manifest &manifest, const QByteArray &publicKey) {
    std::optional<QByteArray> digest;
    if (!manifest.sha256.isEmpty()) {
        digest = sha256FromHex(manifest.sha256);
        if (!digest)
            return std::unexpected(QStringLiteral("контрольная сумма sha256 в манифесте записана неверно: %1")
                                       .arg(manifest.sha256));
    }
    if (publicKey.isEmpty())
        return digest;

    if (publicKey.size() != ed25519::kKeySize)
        return std::unexpected(QStringLiteral("ключ проверки подписи обновлений неверной длины"));
    if (!digest)
        return std::unexpected(QStringLiteral("в манифесте нет контрольной суммы sha256"));
    if (manifest.size < 0)
        return std::unexpected(QStringLiteral("в манифесте нет размера архива"));
    if (manifest.releaseSignature.isEmpty())
        return std::unexpected(QStringLiteral("манифест не подписан"));
    // A stray character makes the decoding fail as a whole, and the failure becomes an empty
    // signature. The length test below then refuses bad base64 and a wrong length with one
    // message.
    const auto decoded = QByteArray::fromBase64Encoding(manifest.releaseSignature.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray signature = decoded ? *decoded : QByteArray();
    if (signature.size() != ed25519::kSignatureSize)
        return std::unexpected(QStringLiteral("подпись манифеста записана неверно"));
    // Asked before verifies(), so that a library that could not be prepared is not reported as a
    // signature that does not match.
    if (!ed25519::ready())
        return std::unexpected(QStringLiteral("не удалось подготовить libsodium для проверки подписи"));
    const QByteArray signedText = releaseSignedText(manifest.version, *digest, manifest.size);
    if (!ed25519::verifies(signature, signedText, publicKey))
        return std::unexpected(QStringLiteral("подпись манифеста не подтверждается ключом обновлений"));
    return digest;
}

// Checks the manifest's release statement against its version, digest and size at the current UTC
// time. The bytes returned are the key that applyElevated then hands to expectedArchiveDigest, so
// this call comes first. An empty `publicKey` gives an empty key back without looking at the
// statement; applyElevated refuses that case before calling.
release::Outcome<QByteArray> UpdateService::acceptRelease(const Manifest &manifest,
                                                          const QByteArray &publicKey,
                                                          const QByteArray &rootKey,
                                                          release::Keeping keeping) {
    if (publicKey.isEmpty())
        return QByteArray();
    const auto invalid = [](const QString &description) {
        return std::unexpected(release::Refusal{release::Refusal::Reason::Invalid, description});
    };
    const std::optional<QByteArray> digest = sha256FromHex(manifest.sha256);
    // sha256FromHex gives nothing for an empty text too, so emptiness is tested first to tell a
    // missing digest from a malformed one.
    if (manifest.sha256.isEmpty())
        return invalid(QStringLiteral("в манифесте нет контрольной суммы sha256"));
    if (!digest)
        return invalid(QStringLiteral("контрольная сумма sha256 в манифесте записана неверно: %1").arg(manifest.sha256));
    if (manifest.size < 0)
        return invalid(QStringLiteral("в манифесте нет размера архива"));
    const auto statement = release::parseStatement(manifest.release);
    if (!statement)
        return std::unexpected(statement.error());
    return release::accept(release::Kind::Launcher, *statement, manifest.version, *digest, manifest.size,
                           {rootKey, publicKey}, QDateTime::currentDateTimeUtc(), keeping);
}

// Version 1.2.3 with 5000 bytes gives "1.2.3", the 64 digest digits and "5000", joined by single
// line feeds with none at the end. toHex writes lower case, so a manifest digest in capitals
// yields the same text. Changing one byte of this form invalidates signatures made over it.
QByteArray UpdateService::releaseSignedText(const QString &version, const QByteArray &digest, qint64 size) {
    return version.toUtf8() + '\n' + digest.toHex() + '\n' + QByteArray::number(size);
}

// Each failure is reported through `onStage` as Failed and ends with nothing returned, so the
// caller has no text of its own to add. Success reports no stage, and neither the signature nor
// the release statement has been looked at by then.
QCoro::Task<std::optional<UpdateService::Manifest>> UpdateService::fetchManifest(StageCallback onStage) {
    constexpr qint64 kMaxManifestSize = 1024 * 1024; // a manifest is a few hundred bytes
    https::Request request;
    request.url = settings().manifestUrl;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", https::kUserAgent}};
    request.timeout = settings().manifestTimeout;
    request.maxBodySize = kMaxManifestSize;
    // Capturing by reference holds across the co_await below, because `onStage` is a by-value
    // parameter and lives in the coroutine's frame.
    const auto fail = [&onStage](const QString &text) { onStage({UpdateStage::Kind::Failed, text}); };
    const auto response = co_await https::exchange(std::move(request));
    if (!response) {
        fail(response.error().kind == https::Failure::Kind::Timeout
                 ? QStringLiteral("Сервер обновлений не ответил за ") +
                       durationtext::words(settings().manifestTimeout)
                 : kManifestFailedText + response.error().description);
        co_return std::nullopt;
    }
    if (response->status != 200) {
        fail(kManifestStatusText + QString::number(response->status));
        co_return std::nullopt;
    }

    QString error;
    const std::optional<QJsonValue> document = https::decodeJson(*response, &error);
    if (!document) {
        fail(kManifestFailedText + QStringLiteral("ответ не читается как JSON: ") + error);
        co_return std::nullopt;
    }
    if (!document->isObject()) {
        fail(kManifestFailedText + kNotAnObject);
        co_return std::nullopt;
    }
    auto manifest = readManifest(document->toObject());
    if (!manifest) {
        fail(kManifestFailedText + manifest.error());
        co_return std::nullopt;
    }
    co_return std::move(*manifest);
}

// Shared by the fetch and by the run with administrator rights. It checks form alone; whether the
// content is signed is left to acceptRelease and expectedArchiveDigest.
UpdateService::Result<UpdateService::Manifest> UpdateService::readManifest(const QJsonObject &object) {
    // Absent and null members are the empty text.
    const auto member = [&object](const char *name) {
        return json::memberText(object, QLatin1String(name)).value_or(QString());
    };
    const QString version = trimmedText(member("version"));
    const QUrl url(member("url"), QUrl::TolerantMode);
    // An absent link becomes an empty URL, which is not valid, so a missing link and an http one
    // end in the same refusal.
    if (version.isEmpty() || !url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return std::unexpected(kNoVersionOrHttps);
    const std::optional<qint64> size = sizeMember(object);
    if (!size)
        return std::unexpected(QStringLiteral("размер архива в манифесте записан неверно"));
    // The release statement is kept as raw JSON, undefined when absent, for acceptRelease to
    // parse. A manifest without one therefore still reads successfully here.
    return Manifest{version,
                    url,
                    trimmedText(member("sha256")),
                    trimmedText(member("signature")),
                    *size,
                    trimmedText(member("release_signature")),
                    object.value(QLatin1String("release")),
                    object};
}
