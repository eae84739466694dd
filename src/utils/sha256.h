#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// SHA-256 with the processor's own instructions where it has them (QCryptographicHash in this Qt is plain
// C): the game's files and the launcher's update archive are hashed with it. Windows: the system's CNG
// (sha256_cng.cpp); elsewhere OpenSSL (sha256_openssl.cpp).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const char *data, qint64 length);
    void add(QByteArrayView bytes) { add(bytes.data(), bytes.size()); }
    // The digest (32 bytes); the hash starts anew afterwards.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
