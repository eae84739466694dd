#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Ed25519 signature checks (libsodium): the one place the launcher verifies what its keys signed.
namespace ed25519 {

inline constexpr qsizetype kKeySize = 32;       // a raw public key
inline constexpr qsizetype kSignatureSize = 64; // a raw detached signature

// Whether the library could be prepared; false leaves every check unanswered.
bool ready();
// True when `signature` is `key`'s signature of `message`; false for a signature or key of the wrong size.
bool verifies(QByteArrayView signature, QByteArrayView message, QByteArrayView key);

} // namespace ed25519
