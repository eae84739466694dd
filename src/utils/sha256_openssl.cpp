/*
 * Computes SHA-256 over data fed in pieces through one OpenSSL context, which the constructor
 * readies and result() readies again after each digest.
 */
#include "utils/sha256.h"

#include <openssl/evp.h>

struct Sha256::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::add(const char *data, qint64 length) {
    EVP_DigestUpdate(m_state->context, data, std::size_t(length));
}

QByteArray Sha256::result() {
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, reinterpret_cast<unsigned char *>(digest.data()), &length);
    // Finalising ends the digest in the context, so it is started again here and the next add()
    // begins a new message.
    EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
    return digest;
}
