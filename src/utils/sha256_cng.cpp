#include "utils/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

// Windows: the system's own SHA-256 (CNG, which uses the processor's SHA instructions where it has them),
// so that the launcher ships no cryptographic library of its own for it.

namespace {

// The algorithm's provider, opened once for the process; a handle may serve every thread at once.
BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            qFatal("SHA-256: the system's provider cannot be opened");
        return opened;
    }();
    return handle;
}

BCRYPT_HASH_HANDLE newHash() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0)))
        qFatal("SHA-256: the system cannot start a hash");
    return hash;
}

} // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = newHash();
    ~State() { BCryptDestroyHash(hash); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::add(const char *data, qint64 length) {
    // BCryptHashData takes at most 4 GiB less one byte at a time.
    constexpr qint64 kMostAtOnce = 1 << 30;
    while (length > 0) {
        const qint64 piece = std::min(length, kMostAtOnce);
        BCryptHashData(m_state->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), ULONG(piece), 0);
        data += piece;
        length -= piece;
    }
}

QByteArray Sha256::result() {
    QByteArray digest(32, '\0');
    BCryptFinishHash(m_state->hash, reinterpret_cast<PUCHAR>(digest.data()), ULONG(digest.size()), 0);
    // A finished hash cannot take more data: the next one starts with a hash of its own.
    BCryptDestroyHash(m_state->hash);
    m_state->hash = newHash();
    return digest;
}
