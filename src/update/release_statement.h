#pragma once

// The release statement: what the publisher signs beside each manifest, the launcher's and the game's,
// so that a release cannot be served again once a later one was taken, nor served for ever.
//
//   {"serial": 1736035200, "expires": "2027-02-03T12:00:00Z", "key_id": "<64 lower-case hex>",
//    "signature": "<base64 Ed25519>", "certificate": {…}}
//
// "serial" numbers the publisher's releases of one kind, each higher than the one before (the release
// tools take the time in seconds); "expires" is the moment after which the statement is stale, in UTC;
// "key_id" is the SHA-256 of the raw 32-byte public key that signed it. The signature covers
// signedText(): the kind, the release's version, the SHA-256 and length of what the manifest hands out
// (the launcher's archive, the game's manifest.json) and the three members above.
//
// The highest serial accepted of each kind is kept in the preference store ("update.highest_serial",
// "game.highest_serial"); a lower one is refused, an equal one (the same release again) is taken.
//
// A build with a root key trusts the release key only through "certificate", which the offline root
// signed (tools/release/certify_key.sh):
//
//   {"key": "<base64 of the raw 32-byte key>", "serial": 1736035200, "expires": "2028-01-01T00:00:00Z",
//    "signature": "<base64 Ed25519 by the root>"}
//
// over certificateText(). A new release key thus needs no new launcher. The highest certificate serial
// taken is kept as "release_key.highest_serial": certifying a successor revokes every key certified
// before it, and an expired certificate stops its key working.

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <expected>
#include <optional>

namespace release {

enum class Kind { Launcher, Game };

struct Certificate {
    QByteArray key; // 32 raw bytes
    qint64 serial = 0;
    QString expires; // as written
    QByteArray signature;
};

struct Statement {
    qint64 serial = 0;
    QString expires; // as written: the signature covers the text
    QString keyId;
    QByteArray signature; // 64 raw bytes
    std::optional<Certificate> certificate;
};

// The keys a build trusts: with a root key, any release key it certifies; without one, releaseKey.
struct Trust {
    QByteArray rootKey;
    QByteArray releaseKey;
};

// Why a release is not taken. `description` is a few Russian words in lower case, for a failure text.
struct Refusal {
    enum class Reason {
        Invalid,  // no statement, a damaged one, or one its key does not confirm
        Expired,  // its "expires" has passed
        Replayed, // its serial is lower than one accepted before
        Store,    // the highest serial cannot be read or kept
    };
    Reason reason;
    QString description;
};
template <typename T> using Outcome = std::expected<T, Refusal>;

// The statement in `value` (a JSON object), or why it is none.
Outcome<Statement> parseStatement(const QJsonValue &value);

// What the statement's signature covers, lines joined by line feeds without a final one:
// "veltrana-release", the kind ("launcher" or "game"), the version, the digest in lower-case hex, the size in
// decimal, the serial in decimal, "expires" and "key_id" as written.
QByteArray signedText(Kind kind, const QString &version, const QByteArray &digest, qint64 size,
                      const Statement &statement);

// What the root signs of a certificate, lines joined by line feeds without a final one:
// "veltrana-release-key", the key in lower-case hex, the serial in decimal, "expires" as written.
QByteArray certificateText(const Certificate &certificate);

// The SHA-256 of a raw public key in lower-case hex: how a statement names its key.
QString keyId(const QByteArray &publicKey);

// The preference that keeps the highest serial accepted of `kind`, and that of the certificates.
QString serialPreference(Kind kind);
QString certificatePreference();

// Whether `statement` lets the release of `kind` with `version` hand out the `size` bytes with SHA-256
// `digest` (raw): signed by a key `trust` holds (with a root key: the one its certificate names, which
// must be valid at `now` and not older than one taken before), not expired at `now`, its serial not
// lower than the highest kept. Then keeps its serials as the highest (unless `keeping` says not to),
// and gives the release key, which the manifest's other signatures must be of.
enum class Keeping { Serials, Nothing };
Outcome<QByteArray> accept(Kind kind, const Statement &statement, const QString &version,
                           const QByteArray &digest, qint64 size, const Trust &trust, const QDateTime &now,
                           Keeping keeping = Keeping::Serials);

} // namespace release
