/*
 * Plays the update host for the tests: it builds a signed release in memory and answers the
 * requests for it. Publishing fills the manifest, its signature, the statement and a store of
 * contents keyed by hex digest, and the request handler later reads these members to build each
 * reply. The host has to be started first, because publishing signs with the secret key made
 * there. Pointing the installer at the host then copies its address and keys into settings shared
 * by the whole process.
 */
#include "game_host.h"

#include "game/game_installer.h"
#include "net/https_client.h"
#include "release_fixture.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

namespace veltrana::test {

QByteArray sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool GameHost::start() {
    // libsodium writes the keys straight into these buffers, so they need their full size
    // beforehand.
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0 || crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                                                 reinterpret_cast<unsigned char *>(secretKey.data())) != 0)
        return false;
    // The handler keeps a pointer to this host, which must therefore stay at its address while the
    // server answers.
    server.setHandler([this](const TlsTestServer::Request &request) { return answer(request); });
    return server.listen();
}

void GameHost::publish(const QString &version, const GameFiles &files, const QStringList &executable,
                       const QJsonArray &extra) {
    QJsonArray entries;
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QByteArray digest = sha256(file.value()).toHex();
        // Nothing is removed from the store, so files of earlier releases can still be fetched,
        // and equal contents share one entry.
        store.insert(digest, file.value());
        QJsonObject entry{{QStringLiteral("path"), file.key()},
                          {QStringLiteral("size"), double(file.value().size())},
                          {QStringLiteral("sha256"), QString::fromLatin1(digest)}};
        if (executable.contains(file.key()))
            entry.insert(QStringLiteral("executable"), true);
        entries.append(entry);
    }
    // These entries never reach the store; a digest that no published file has is answered with
    // 404.
    for (const QJsonValue &entry : extra)
        entries.append(entry);
    manifest =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("files"), entries}})
            .toJson();
    // Signature and statement both cover these exact bytes, so a manifest changed afterwards no
    // longer matches either.
    signature = sign(manifest);
    serial = nextSerial();
    QJsonObject signedRelease =
        signedStatement(release::Kind::Game, version, sha256(manifest), manifest.size(), serial,
                        QDateTime::currentDateTimeUtc().addSecs(validSeconds), publicKey, secretKey);
    if (!certificate.isEmpty())
        signedRelease.insert(QStringLiteral("certificate"), certificate);
    statement = QJsonDocument(signedRelease).toJson();
}

QByteArray GameHost::sign(const QByteArray &bytes) const {
    return signDetached(bytes, secretKey).toBase64();
}

QByteArray GameHost::manifestTag() const {
    return '"' + sha256(manifest).toHex() + '"';
}

QStringList GameHost::fetched() const {
    QStringList paths;
    for (const auto &request : server.requests())
        if (request.target.startsWith("/game/files/"))
            paths.append(QString::fromLatin1(request.target.mid(12)));
    return paths;
}

QByteArray GameHost::rangeAsked(const QByteArray &digest) const {
    const QList<TlsTestServer::Request> asked = server.requestsTo("/game/files/" + digest);
    return asked.isEmpty() ? QByteArray() : asked.first().header("Range");
}

TlsTestServer::Reply GameHost::answer(const TlsTestServer::Request &request) {
    TlsTestServer::Reply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    if (request.target == "/game/manifest.json") {
        reply.delay = manifestDelay;
        if (manifest.isEmpty()) {
            reply.status = 404;
            return reply;
        }
        if (!tagsManifest) {
            reply.body = manifest;
            return reply;
        }
        reply.headers.append({"ETag", manifestTag()});
        // A match sends the tag with no body and is counted, which lets a test see that the cached
        // manifest was reused.
        if (request.header("If-None-Match") == manifestTag()) {
            reply.status = 304;
            ++notModified;
        } else {
            reply.body = manifest;
        }
        return reply;
    }
    if (request.target == "/game/manifest.json.sig" || request.target == "/game/release.json") {
        reply.body = request.target.endsWith(".sig") ? signature : statement;
        if (reply.body.isEmpty())
            reply.status = 404;
        return reply;
    }
    // The prefix "/game/files/" is 12 characters long, so the rest is the digest; the next check
    // rejects other paths.
    const QByteArray digest = request.target.mid(12);
    if (!request.target.startsWith("/game/files/") || !store.contains(digest)) {
        reply.status = 404;
        return reply;
    }
    QByteArray body = store.value(digest);
    // Flipping bits of the middle byte keeps the size, so only the digest gives the change away.
    if (tampered.contains(digest))
        body[body.size() / 2] = char(body[body.size() / 2] ^ 0x5a);
    const QByteArray range = request.header("Range");
    // Only open-ended ranges are honoured; "bytes=5-9" gets the whole file. For "bytes=100-", 10
    // characters long, mid(6, 3) yields 100, and a 250-byte file is answered with "bytes
    // 100-249/250".
    if (range.startsWith("bytes=") && range.endsWith('-')) {
        const qint64 from = range.mid(6, range.size() - 7).toLongLong();
        if (from >= body.size()) {
            reply.status = 416;
            return reply;
        }
        reply.status = 206;
        reply.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                                   QByteArray::number(body.size() - 1) + '/' +
                                                   QByteArray::number(body.size())});
        body = body.mid(from);
    }
    reply.body = body;
    reply.pieceSize = pieceSize;
    reply.pieceDelay = pieceDelay;
    return reply;
}

void pointAt(const GameHost &host, const QString &folder) {
    auto &settings = GameInstaller::settings();
    settings.manifestUrl = host.manifestUrl();
    settings.publicKey = host.publicKey;
    settings.rootPublicKey = host.rootPublicKey;
    settings.installFolder = folder;
    // Trust is added to, not replaced, and the checks keep repeated calls from piling up
    // duplicates.
    auto &trust = https::trust();
    if (!trust.certificates.contains(TlsTestServer::caCertificate()))
        trust.certificates.append(TlsTestServer::caCertificate());
    if (!trust.origins.contains(host.server.origin()))
        trust.origins.append(host.server.origin());
}

} // namespace veltrana::test
