#pragma once

// The release statement: what the publisher signs beside each manifest, the launcher's and the game's,
// so that a release cannot be served again once a later one was taken, nor served for ever.
//
//   {"serial": 1736035200, "expires": "2027-02-03T12:00:00Z", "key_id": "<64 lower-case hex>",
//    "signature": "<base64 Ed25519>"}
//
// "serial" numbers the publisher's releases of one kind, each higher than the one before (the release
// tools take the time in seconds); "expires" is the moment after which the statement is stale, in UTC;
// "key_id" is the SHA-256 of the raw 32-byte public key that signed it. The signature covers
// signedText(): the kind, the release's version, the SHA-256 and length of what the manifest hands out
// (the launcher's archive, the game's manifest.json) and the three members above.
//
// The highest serial accepted of each kind is kept in the preference store ("update.highest_serial",
// "game.highest_serial"); a lower one is refused, an equal one (the same release again) is taken.

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <expected>

namespace release {

enum class Kind { Launcher, Game };

struct Statement {
    qint64 serial = 0;
    QString expires; // as written: the signature covers the text
    QString keyId;
    QByteArray signature; // 64 raw bytes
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

// The SHA-256 of a raw public key in lower-case hex: how a statement names its key.
QString keyId(const QByteArray &publicKey);

// The preference that keeps the highest serial accepted of `kind`.
QString serialPreference(Kind kind);

// Whether `statement` lets the release of `kind` with `version` hand out the `size` bytes with SHA-256
// `digest` (raw): signed by `releaseKey` (raw, 32 bytes), not expired at `now`, its serial not lower
// than the highest kept. Then keeps its serial as the highest.
Outcome<void> accept(Kind kind, const Statement &statement, const QString &version, const QByteArray &digest,
                     qint64 size, const QByteArray &releaseKey, const QDateTime &now);

} // namespace release
