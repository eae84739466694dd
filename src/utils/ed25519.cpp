/*
 * Checks detached signatures through libsodium. ready() has to succeed before verifies() is
 * called, because verifies() does not initialise the library itself.
 */
#include "utils/ed25519.h"

#include <sodium.h>

namespace ed25519 {

static_assert(kKeySize == crypto_sign_PUBLICKEYBYTES && kSignatureSize == crypto_sign_BYTES);

// sodium_init() returns 1 when already initialised, so repeated calls succeed too.
bool ready() { return sodium_init() >= 0; }

bool verifies(QByteArrayView signature, QByteArrayView message, QByteArrayView key) {
    // The library call takes no length for these two and would read past a shorter buffer.
    if (signature.size() != kSignatureSize || key.size() != kKeySize)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.data()),
                                       reinterpret_cast<const unsigned char *>(message.data()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char *>(key.data())) == 0;
}

} // namespace ed25519
