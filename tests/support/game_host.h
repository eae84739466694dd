#pragma once

// A signed release of the game served in the test process the way the update host serves it: the
// manifest (with an ETag, and 304 to an If-None-Match that names it), its signature and the files by
// digest, with ranges, optionally dripping slowly or with a file's content tampered with.

#include "tls_test_server.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

namespace veltrana::test {

using GameFiles = QMap<QString, QByteArray>; // path -> content

// SHA-256 of `bytes`, raw.
QByteArray sha256(const QByteArray &bytes);

struct GameHost {
    TlsTestServer server;
    QByteArray publicKey;
    QByteArray secretKey;
    QByteArray manifest; // 404 when empty
    QByteArray signature;
    QByteArray statement; // release.json; 404 when empty
    qint64 serial = 0;    // of the last release published
    // How long the statements of the next releases stay valid; negative: already expired.
    qint64 validSeconds = 30 * 24 * 3600;
    // The root the installer trusts (empty: the host's key alone), and the certificate of the signing
    // key that the next releases carry (empty: none).
    QByteArray rootPublicKey;
    QJsonObject certificate;
    QHash<QByteArray, QByteArray> store; // hex digest -> content
    QSet<QByteArray> tampered;           // hex digests served with other content
    qsizetype pieceSize = 0;             // > 0: files drip in pieces of this size
    bool tagsManifest = true;            // false: the manifest comes without an ETag, as from a plain host
    int notModified = 0;                 // 304 answers given so far
    std::chrono::milliseconds pieceDelay{0};
    std::chrono::milliseconds manifestDelay{0}; // before the manifest's answer

    // Makes a key pair and listens; false when either fails.
    bool start();
    QUrl manifestUrl() const { return server.url(QStringLiteral("/game/manifest.json")); }

    // Publishes `files` as `version` with a statement of the next serial; `executable` paths carry the
    // flag. `extra` goes into the manifest as is (paths the launcher must refuse).
    void publish(const QString &version, const GameFiles &files, const QStringList &executable = {},
                 const QJsonArray &extra = {});
    QByteArray sign(const QByteArray &bytes) const;

    // The manifest's ETag while tagsManifest: its SHA-256 in quotes.
    QByteArray manifestTag() const;
    // The files fetched so far by the path of their request, and the range asked for one.
    QStringList fetched() const;
    QByteArray rangeAsked(const QByteArray &digest) const;

    TlsTestServer::Reply answer(const TlsTestServer::Request &request);
};

// Points the game's installer at `host` (its manifest and key) and `folder` (empty: the folder the
// player chose), and trusts the host besides whatever is trusted already.
void pointAt(const GameHost &host, const QString &folder);

} // namespace veltrana::test
