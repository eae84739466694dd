#pragma once

// Release statements as the release tools sign them, made in the test process with libsodium.

#include "update/release_statement.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>

#include <sodium.h>

namespace veltrana::test {

// Serials that only grow in this process, as a publisher's do.
inline qint64 nextSerial() {
    static qint64 serial = 0;
    return ++serial;
}

// The Ed25519 signature of `text` by the 64-byte libsodium `secretKey`, raw.
inline QByteArray signDetached(const QByteArray &text, const QByteArray &secretKey) {
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(text.constData()), quint64(text.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

// An Ed25519 key pair as libsodium holds it.
struct SigningKey {
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    SigningKey() {
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                            reinterpret_cast<unsigned char *>(secretKey.data()));
    }
};

// The root's certificate of the raw `releaseKey`, as certify_key.sh writes it.
inline QJsonObject certificateOf(const SigningKey &root, const QByteArray &releaseKey, qint64 serial,
                                 const QDateTime &expires) {
    const release::Certificate certificate{releaseKey, serial, expires.toUTC().toString(Qt::ISODate), {}};
    return {{QStringLiteral("key"), QString::fromLatin1(releaseKey.toBase64())},
            {QStringLiteral("serial"), double(serial)},
            {QStringLiteral("expires"), certificate.expires},
            {QStringLiteral("signature"), QString::fromLatin1(signDetached(release::certificateText(certificate),
                                                                           root.secretKey)
                                                                  .toBase64())}};
}

// The statement for the release of `kind` with `version` handing out `size` bytes with SHA-256 `digest`
// (raw), signed by the key pair.
inline QJsonObject signedStatement(release::Kind kind, const QString &version, const QByteArray &digest,
                                   qint64 size, qint64 serial, const QDateTime &expires,
                                   const QByteArray &publicKey, const QByteArray &secretKey) {
    release::Statement statement;
    statement.serial = serial;
    statement.expires = expires.toUTC().toString(Qt::ISODate);
    statement.keyId = release::keyId(publicKey);
    const QByteArray text = release::signedText(kind, version, digest, size, statement);
    return {{QStringLiteral("serial"), double(serial)},
            {QStringLiteral("expires"), statement.expires},
            {QStringLiteral("key_id"), statement.keyId},
            {QStringLiteral("signature"), QString::fromLatin1(signDetached(text, secretKey).toBase64())}};
}

} // namespace veltrana::test
