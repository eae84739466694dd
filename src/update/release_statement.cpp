/*
 * Decides whether a signed release may be taken. parseStatement() checks the form of the JSON and
 * accept() its meaning: which key may sign, whether the signature covers this very release, and
 * whether the statement is current and not older than one taken before. The highest serials live
 * in the preference store, so one acceptance affects later ones. Each failed check returns a
 * Refusal at once, and the serials are written last, after the checks have passed.
 */
#include "update/release_statement.h"

#include "utils/ed25519.h"
#include "utils/iso8601.h"
#include "utils/local_store.h"

#include <QCryptographicHash>
#include <QJsonObject>


#include <cmath>

namespace release {

namespace {

Refusal invalid(const QString &description) { return {Refusal::Reason::Invalid, description}; }

// A whole number from 0 to 2^53, which a JSON number holds exactly.
std::optional<qint64> wholeNumber(const QJsonValue &value) {
    // The default of -1 makes a value that is not a number fail the range test as well. Fractions
    // fail the floor comparison: 1.5 becomes 1 and is refused, while 1736035200 passes.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !(number >= 0) || number > 9007199254740992.0 || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

// Upper case is refused because key ids are compared as text with the lower-case output of
// keyId().
bool isLowerHex(const QString &text, qsizetype length) {
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// The moment `text` names, in UTC only ("…Z"): a local time would move with the computer's zone.
std::optional<QDateTime> utcMoment(const QString &text) {
    if (!text.endsWith(u'Z'))
        return std::nullopt;
    const auto instant = iso8601::parse(text);
    if (!instant)
        return std::nullopt;
    return instant->toDateTime();
}

// Refuses characters outside the alphabet instead of skipping them, and demands the exact decoded
// size. A missing member decodes to no bytes and so fails the size test.
std::optional<QByteArray> base64Member(const QJsonObject &object, const char *name, qsizetype size) {
    const auto decoded = QByteArray::fromBase64Encoding(object.value(QLatin1String(name)).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

// The highest serial kept under `key`: 0 when none.
Outcome<qint64> keptSerial(const QString &key) {
    const auto stored = localstore::loadPreferences({key});
    // A failed read must not count as 0: that would forget the releases already taken and let an
    // older one through.
    if (!stored)
        return std::unexpected(
            Refusal{Refusal::Reason::Store, QStringLiteral("не удалось прочитать номер принятого выпуска")});
    bool readable = true;
    // An absent key is the normal first run and gives 0, below the smallest serial
    // parseStatement() takes. Text that is present but not a number is refused below.
    const qint64 highest = stored->contains(key) ? stored->value(key).toLongLong(&readable) : 0;
    if (!readable)
        return std::unexpected(
            Refusal{Refusal::Reason::Store, QStringLiteral("номер принятого выпуска записан неверно")});
    return highest;
}

// The release key that `trust` lets sign `statement`, or why none.
Outcome<QByteArray> releaseKeyOf(const Statement &statement, const Trust &trust, const QDateTime &now,
                                 qint64 highestCertificate) {
    // Without a root key the build's own release key is used, and a certificate in the statement
    // is not consulted.
    if (trust.rootKey.isEmpty())
        return trust.releaseKey;
    if (trust.rootKey.size() != ed25519::kKeySize)
        return std::unexpected(invalid(QStringLiteral("корневой ключ неверной длины")));
    if (!statement.certificate)
        return std::unexpected(invalid(QStringLiteral("ключ выпуска не заверен")));
    const Certificate &certificate = *statement.certificate;
    // The signature comes first, so that the expiry and serial read below are known to be the
    // root's own words.
    if (!ed25519::verifies(certificate.signature, certificateText(certificate), trust.rootKey))
        return std::unexpected(invalid(QStringLiteral("ключ выпуска не заверен корневым ключом")));
    if (const auto expires = utcMoment(certificate.expires); !expires || *expires <= now)
        return std::unexpected(invalid(QStringLiteral("срок заверения ключа выпуска истёк")));
    // With 5 as the highest taken, certificate 5 still works and 4 is revoked. Equality must pass,
    // since one certificate accompanies many releases.
    if (certificate.serial < highestCertificate)
        return std::unexpected(invalid(QStringLiteral("ключ выпуска отозван")));
    return certificate.key;
}

} // namespace

Outcome<Statement> parseStatement(const QJsonValue &value) {
    if (value.isUndefined() || value.isNull())
        return std::unexpected(invalid(QStringLiteral("у выпуска нет подписанной отметки")));
    // A value that is not an object becomes an empty one here; the isObject() test below refuses
    // it together with the malformed members.
    const QJsonObject object = value.toObject();
    Statement statement;
    const auto serial = wholeNumber(object.value(QLatin1String("serial")));
    // The text is kept as received, because the signature covers it; writing the parsed moment out
    // again could change the bytes.
    statement.expires = object.value(QLatin1String("expires")).toString();
    statement.keyId = object.value(QLatin1String("key_id")).toString();
    const auto signature = QByteArray::fromBase64Encoding(
        object.value(QLatin1String("signature")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!value.isObject() || !serial || *serial < 1 || !utcMoment(statement.expires) ||
        !isLowerHex(statement.keyId, 64) || !signature || signature.decoded.size() != ed25519::kSignatureSize)
        return std::unexpected(invalid(QStringLiteral("отметка выпуска записана неверно")));
    statement.serial = *serial;
    statement.signature = signature.decoded;
    const QJsonValue certificateValue = object.value(QLatin1String("certificate"));
    // Only an absent member means there is no certificate. A null one is present, fails isObject()
    // below and refuses the whole statement.
    if (certificateValue.isUndefined())
        return statement;
    const QJsonObject certificateObject = certificateValue.toObject();
    const auto key = base64Member(certificateObject, "key", ed25519::kKeySize);
    const auto certificateSerial = wholeNumber(certificateObject.value(QLatin1String("serial")));
    const QString certificateExpires = certificateObject.value(QLatin1String("expires")).toString();
    const auto certificateSignature = base64Member(certificateObject, "signature", ed25519::kSignatureSize);
    if (!certificateValue.isObject() || !key || !certificateSerial || *certificateSerial < 1 ||
        !utcMoment(certificateExpires) || !certificateSignature)
        return std::unexpected(invalid(QStringLiteral("заверение ключа выпуска записано неверно")));
    statement.certificate = Certificate{*key, *certificateSerial, certificateExpires, *certificateSignature};
    return statement;
}

// The first line differs from that of signedText(), so a signature made over one kind of text
// cannot pass for the other. Any change to the fields, their order or the separators invalidates
// certificates already signed.
QByteArray certificateText(const Certificate &certificate) {
    return "veltrana-release-key\n" + certificate.key.toHex() + '\n' + QByteArray::number(certificate.serial) +
           '\n' + certificate.expires.toUtf8();
}

// Binds the statement to one release: the kind stops a game signature from serving the launcher,
// and the digest and size tie it to the exact bytes. The signing side must build the same text
// byte for byte.
QByteArray signedText(Kind kind, const QString &version, const QByteArray &digest, qint64 size,
                      const Statement &statement) {
    const QByteArray kindName = kind == Kind::Launcher ? "launcher" : "game";
    return "veltrana-release\n" + kindName + '\n' + version.toUtf8() + '\n' + digest.toHex() + '\n' +
           QByteArray::number(size) + '\n' + QByteArray::number(statement.serial) + '\n' +
           statement.expires.toUtf8() + '\n' + statement.keyId.toUtf8();
}

QString keyId(const QByteArray &publicKey) {
    return QString::fromLatin1(QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).toHex());
}

// Each kind has its own counter, so a high game serial does not block a launcher release with a
// lower one.
QString serialPreference(Kind kind) {
    return kind == Kind::Launcher ? QStringLiteral("update.highest_serial") : QStringLiteral("game.highest_serial");
}

QString certificatePreference() { return QStringLiteral("release_key.highest_serial"); }

// Runs in a fixed order: library, kept serials, signing key, signature, expiry, serial, and only
// then the store. A refusal on the way leaves the store as it was.
Outcome<QByteArray> accept(Kind kind, const Statement &statement, const QString &version,
                           const QByteArray &digest, qint64 size, const Trust &trust, const QDateTime &now,
                           Keeping keeping) {
    // libsodium has to be initialised before the first verification, including the certificate's
    // in releaseKeyOf().
    if (!ed25519::ready())
        return std::unexpected(invalid(QStringLiteral("не удалось подготовить libsodium для проверки подписи")));
    const QString key = serialPreference(kind);
    const auto highest = keptSerial(key);
    if (!highest)
        return std::unexpected(highest.error());
    // Without a root key no certificate counts, so its stored serial is not read and cannot cause
    // a refusal.
    const auto highestCertificate = trust.rootKey.isEmpty() ? Outcome<qint64>(0) : keptSerial(certificatePreference());
    if (!highestCertificate)
        return std::unexpected(highestCertificate.error());

    const auto releaseKey = releaseKeyOf(statement, trust, now, *highestCertificate);
    if (!releaseKey)
        return releaseKey;
    // Needed above all without a root key, when the key comes straight from `trust` and has had no
    // length check yet.
    if (releaseKey->size() != ed25519::kKeySize)
        return std::unexpected(invalid(QStringLiteral("ключ проверки подписи неверной длины")));
    // Tells a statement that names another key from one whose signature is wrong, which gives a
    // clearer refusal than the check below alone.
    if (statement.keyId != keyId(*releaseKey))
        return std::unexpected(invalid(QStringLiteral("выпуск подписан другим ключом")));
    if (!ed25519::verifies(statement.signature, signedText(kind, version, digest, size, statement), *releaseKey))
        return std::unexpected(invalid(QStringLiteral("подпись выпуска не подтверждается ключом обновлений")));
    // Checked only once the statement is the publisher's: nothing else may move the serials kept.
    if (const auto expires = utcMoment(statement.expires); !expires || *expires <= now)
        return std::unexpected(Refusal{Refusal::Reason::Expired, QStringLiteral("срок подписи истёк")});
    // With 10 kept, 9 is refused as replayed, 10 passes and writes nothing, and 11 passes and
    // becomes the new highest.
    if (statement.serial < *highest)
        return std::unexpected(
            Refusal{Refusal::Reason::Replayed, QStringLiteral("сервер прислал старый выпуск (номер %1, принят уже %2)")
                                                   .arg(statement.serial)
                                                   .arg(*highest)});

    QHash<QString, QString> kept;
    if (statement.serial > *highest)
        kept.insert(key, QString::number(statement.serial));
    // The certificate's serial moves only along with an accepted statement: a newer certificate on
    // a refused release revokes nothing.
    if (statement.certificate && !trust.rootKey.isEmpty() && statement.certificate->serial > *highestCertificate)
        kept.insert(certificatePreference(), QString::number(statement.certificate->serial));
    // Keeping::Nothing makes the call a pure check: the same refusals, but the serials stay as
    // they are.
    if (!kept.isEmpty() && keeping == Keeping::Serials) {
        // A release whose serial cannot be recorded is refused despite its good signature, since
        // an older one could otherwise be accepted after it.
        if (const auto saved = localstore::savePreferences(kept); !saved)
            return std::unexpected(
                Refusal{Refusal::Reason::Store, QStringLiteral("не удалось сохранить номер принятого выпуска")});
    }
    return releaseKey;
}

} // namespace release
