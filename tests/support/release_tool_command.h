#pragma once

// The publisher's tools as the tests run them: a program run to its end, the release tool's arguments,
// and the Ed25519 keys and signatures that openssl makes and checks.

#include "test_files.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace veltrana::test {

struct Finished {
    bool ran = false; // started and ended by itself, without a crash
    int exitCode = -1;
    QString output; // standard output and error together

    bool succeeded() const { return ran && exitCode == 0; }
};

// Runs `program` to its end (a minute at most) with nothing on its standard input.
inline Finished run(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.closeWriteChannel();
    Finished finished;
    finished.ran = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    finished.exitCode = process.exitCode();
    finished.output = QString::fromUtf8(process.readAll());
    return finished;
}

inline QString describe(const Finished &finished) {
    return QStringLiteral("exit %1: %2").arg(finished.exitCode).arg(finished.output);
}

// Makes an Ed25519 key pair in `folder` (secret.pem, public.pem); the secret key's file, with the
// public one in `publicKey`, or empty with openssl's words in `failure`.
inline QString makeKeyPair(const QString &folder, QString &publicKey, QString *failure = nullptr) {
    const QString secretKey = QDir(folder).filePath(QStringLiteral("secret.pem"));
    publicKey = QDir(folder).filePath(QStringLiteral("public.pem"));
    for (const Finished &step :
         {run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                          QStringLiteral("ed25519"), QStringLiteral("-out"), secretKey}),
          run(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), secretKey,
                                          QStringLiteral("-pubout"), QStringLiteral("-out"), publicKey})}) {
        if (!step.succeeded()) {
            if (failure)
                *failure = describe(step);
            return {};
        }
    }
    return secretKey;
}

// Whether openssl finds `signature` (base64) to be the signature of exactly `text` by `publicKey`; its
// files go to `folder`.
inline bool signatureVerifies(const QString &folder, const QString &publicKey, const QByteArray &signature,
                              const QByteArray &text) {
    const QString textFile = QDir(folder).filePath(QStringLiteral("signed-text"));
    const QString signatureFile = QDir(folder).filePath(QStringLiteral("signature.bin"));
    const auto decoded = QByteArray::fromBase64Encoding(signature, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !writeFile(textFile, text) || !writeFile(signatureFile, *decoded))
        return false;
    const Finished verify =
        run(QStringLiteral("openssl"),
            {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-rawin"),
             QStringLiteral("-pubin"), QStringLiteral("-inkey"), publicKey, QStringLiteral("-in"), textFile,
             QStringLiteral("-sigfile"), signatureFile});
    return verify.succeeded() && verify.output.contains(QStringLiteral("Verified Successfully"));
}

// The raw 32 bytes of the PEM public key `publicKey`; empty when openssl cannot read it. Its files go
// to `folder`.
inline QByteArray rawPublicKey(const QString &folder, const QString &publicKey) {
    const QString der = QDir(folder).filePath(QStringLiteral("public.der"));
    const Finished converted =
        run(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"),
                                        publicKey, QStringLiteral("-outform"), QStringLiteral("DER"),
                                        QStringLiteral("-out"), der});
    const QByteArray bytes = readAll(der);
    if (!converted.succeeded() || bytes.size() != 44)
        return {};
    return bytes.right(32);
}

// How a release statement names the PEM public key `publicKey`: the SHA-256 of its raw 32 bytes in
// lower-case hex; empty when openssl cannot read it.
inline QByteArray keyIdOf(const QString &folder, const QString &publicKey) {
    const QByteArray raw = rawPublicKey(folder, publicKey);
    return raw.isEmpty() ? QByteArray() : QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex();
}

// The arguments for bash that run the release tool at `tool`: publish `build` as `version` for the
// update host at `baseUrl` into the host folder `out`, signed when `signingKey` is given.
inline QStringList releaseToolArguments(const QString &tool, const QString &build, const QString &version,
                                        const QString &baseUrl, const QString &out,
                                        const QString &signingKey = {}) {
    QStringList arguments{tool,    QStringLiteral("--build"),    build,   QStringLiteral("--version"),
                          version, QStringLiteral("--base-url"), baseUrl, QStringLiteral("--out"),
                          out};
    if (!signingKey.isEmpty())
        arguments << QStringLiteral("--sign-key") << signingKey;
    return arguments;
}

} // namespace veltrana::test
