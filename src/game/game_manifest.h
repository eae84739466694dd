#pragma once

// The game release as the update host describes it: a signed manifest of every file of the game, each
// named by its path inside the install folder and fetched by its SHA-256 from the host's file store.
//
//   GET /game/manifest.json      {"version": "1.2.3", "files": [{"path": "Kestrune.exe", "size": 123,
//                                 "sha256": "<64 lower-case hex>", "executable": true}, ...]}
//   GET /game/manifest.json.sig  base64 Ed25519 signature of the manifest's exact bytes
//   GET /game/release.json       the release statement (update/release_statement.h) over the manifest's
//                                exact bytes: its serial, its expiry and its key
//   GET /game/files/<sha256>     a file's content; "Range: bytes=N-" continues an interrupted one

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <expected>

namespace game {

template <typename T> using Result = std::expected<T, QString>;

struct File {
    QString path;      // relative, "/" between folders; checked by checkedPath
    qint64 size = 0;   // bytes
    QByteArray sha256; // 32 raw bytes
    bool executable = false;
};

struct Manifest {
    QString version;
    QList<File> files; // in the manifest's order
    qint64 totalSize() const;
};

// The largest manifest the launcher reads.
inline constexpr qint64 kMaxManifestSize = 32 * 1024 * 1024;

// The address of the game manifest on the host that serves `launcherManifest`, and of a stored file.
QUrl manifestUrl(const QUrl &launcherManifest);
QUrl signatureUrl(const QUrl &manifest);
QUrl releaseUrl(const QUrl &manifest);
QUrl fileUrl(const QUrl &manifest, const QByteArray &sha256);

// Where the launcher keeps its own things inside the install folder; no file of the game goes there.
inline const QString kStateFolder = QStringLiteral(".veltrana");

// Whether `path` may name a file inside the install folder on every system: relative, "/" between
// non-empty names, none of them "." or "..", a device (CON, NUL, COM1…), or ending in a dot or a blank,
// no character that Windows refuses or reads otherwise (\ : * ? " < > | and control characters), no
// name of the form of a Windows short name ("KESTRU~1.EXE", which NTFS may give another file), and not
// in the launcher's own folder (".veltrana", letter case aside). The reason in Russian when not.
Result<void> checkedPath(QStringView path);

// `path` as a file system that ignores letter case and Unicode normalisation compares it: NFC, case
// folded. Two paths the same so are one file on Windows.
QString foldedPath(const QString &path);

// The manifest's bytes as a manifest: every path checked, none twice (foldedPath), no file where
// another one needs a folder, sizes from 0 up and digests of 64 hex digits.
Result<Manifest> parseManifest(const QByteArray &bytes);

// Whether `signatureText` (base64, blanks around it ignored) is a valid Ed25519 signature of `bytes` by
// the 32-byte `publicKey`. The reason in Russian when not.
Result<void> verifySignature(const QByteArray &bytes, const QByteArray &signatureText,
                             const QByteArray &publicKey);

} // namespace game
