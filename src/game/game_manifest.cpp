/*
 * Turns the bytes of a release manifest into a checked Manifest and derives, from the launcher's
 * own manifest address, every address the release is fetched from. The functions keep no state,
 * and those that can fail return a Russian reason as the error. parseManifest refuses the whole
 * manifest at the first bad entry, running each path through checkedPath and comparing paths by
 * foldedPath. It does not look at signatures: a caller that needs one also passes the same
 * unparsed bytes to verifySignature.
 */
#include "game/game_manifest.h"

#include "utils/ed25519.h"
#include "utils/windows_path.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>


namespace game {

namespace {

const QString kDamaged = QStringLiteral("манифест игры повреждён: %1");

// "/" is not refused here, because checkedPath splits the path at it afterwards.
bool isRefusedCharacter(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"\\:*?\"<>|").contains(c);
}

// Whether `name` has the form of a Windows short name ("KESTRU~1.EXE"): "~" and digits, then the end or
// a dot. NTFS may give such a name to another file of the folder, which the name then opens.
bool isShortNameForm(QStringView name) {
    // Each "~" is tried, since an earlier one may not fit: "a~b~1.txt" fails at the first and
    // matches at the second. In "KESTRU~1.EXE" the tilde is at 6 and `end` stops at 8, on the dot.
    // "a~1b" and "a~" do not match.
    for (qsizetype tilde = name.indexOf(u'~'); tilde >= 0; tilde = name.indexOf(u'~', tilde + 1)) {
        qsizetype end = tilde + 1;
        while (end < name.size() && name[end] >= u'0' && name[end] <= u'9')
            ++end;
        if (end > tilde + 1 && (end == name.size() || name[end] == u'.'))
            return true;
    }
    return false;
}

} // namespace

// The result serves as a comparison key only; File::path keeps the manifest's own spelling.
QString foldedPath(const QString &path) {
    return path.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// Two paths with the same content count twice here.
qint64 Manifest::totalSize() const {
    qint64 total = 0;
    for (const File &file : files)
        total += file.size;
    return total;
}

// The leading "/" replaces the whole path, so the launcher manifest's own folder does not matter;
// only its scheme and host carry over.
QUrl manifestUrl(const QUrl &launcherManifest) {
    return launcherManifest.resolved(QUrl(QStringLiteral("/game/manifest.json")));
}

QUrl signatureUrl(const QUrl &manifest) {
    QUrl url = manifest;
    url.setPath(manifest.path() + QStringLiteral(".sig"));
    return url;
}

// Without a leading "/" only the last part of the path is replaced: "/game/manifest.json" gives
// "/game/release.json". fileUrl resolves the same way.
QUrl releaseUrl(const QUrl &manifest) { return manifest.resolved(QUrl(QStringLiteral("release.json"))); }

QUrl fileUrl(const QUrl &manifest, const QByteArray &sha256) {
    return manifest.resolved(QUrl(QStringLiteral("files/") + QString::fromLatin1(sha256.toHex())));
}

Result<void> checkedPath(QStringView path) {
    const auto refuse = [&](const QString &why) {
        // Both values go in with one call, so a "%2" inside the path is not mistaken for the place
        // of the reason.
        return std::unexpected(QStringLiteral("путь «%1» в манифесте игры недопустим: %2").arg(path, why));
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("пустой"));
    for (const QChar c : path)
        if (isRefusedCharacter(c))
            return refuse(QStringLiteral("недопустимый символ"));
    // Only the first name is compared: "data/.veltrana" lies outside the launcher's folder and
    // passes this test.
    if (path.split(u'/').front().compare(kStateFolder, Qt::CaseInsensitive) == 0)
        return refuse(QStringLiteral("это папка лаунчера"));
    for (const QStringView name : path.split(u'/')) {
        // This also refuses absolute paths, doubled slashes and a trailing slash, since "/a",
        // "a//b" and "a/" each split into an empty name.
        if (name.isEmpty())
            return refuse(QStringLiteral("пустое имя"));
        if (name == u"." || name == u"..")
            return refuse(QStringLiteral("ведёт за пределы папки игры"));
        // Windows drops such endings, so "a.txt." would open "a.txt" under a key that the
        // duplicate check takes for another file.
        if (name.endsWith(u'.') || name.endsWith(u' '))
            return refuse(QStringLiteral("имя оканчивается точкой или пробелом"));
        if (winpath::isDeviceName(name))
            return refuse(QStringLiteral("имя устройства"));
        if (isShortNameForm(name))
            return refuse(QStringLiteral("короткое имя Windows"));
    }
    return {};
}

Result<Manifest> parseManifest(const QByteArray &bytes) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(kDamaged.arg(QStringLiteral("это не объект JSON")));
    const QJsonObject root = document.object();
    Manifest manifest;
    manifest.version = root.value(QLatin1String("version")).toString().trimmed();
    if (manifest.version.isEmpty())
        return std::unexpected(kDamaged.arg(QStringLiteral("нет версии")));
    const QJsonValue filesValue = root.value(QLatin1String("files"));
    if (!filesValue.isArray())
        return std::unexpected(kDamaged.arg(QStringLiteral("нет списка файлов")));
    const QJsonArray files = filesValue.toArray();
    manifest.files.reserve(files.size());
    QSet<QString> paths;   // every file's path, folded
    QSet<QString> folders; // every folder above a file, folded
    for (const QJsonValue &value : files) {
        // An entry that is no object becomes an empty one, whose empty path checkedPath then
        // refuses.
        const QJsonObject entry = value.toObject();
        File file;
        file.path = entry.value(QLatin1String("path")).toString();
        if (const auto checked = checkedPath(file.path); !checked)
            return std::unexpected(checked.error());
        const QJsonValue size = entry.value(QLatin1String("size"));
        const double sizeNumber = size.toDouble(-1);
        // JSON numbers are doubles. The limit lies below 2^53, so whole numbers up to it are
        // exact, and the range is tested before the cast, which is undefined for values qint64
        // cannot hold. 1.5 fails the last comparison.
        if (!size.isDouble() || sizeNumber < 0 || sizeNumber > 9.0e15 || sizeNumber != qint64(sizeNumber))
            return std::unexpected(kDamaged.arg(QStringLiteral("неверный размер файла %1").arg(file.path)));
        file.size = qint64(sizeNumber);
        const QString hex = entry.value(QLatin1String("sha256")).toString();
        const auto digest = QByteArray::fromHex(hex.toLatin1());
        // fromHex skips characters that are not hex digits, so lengths alone prove little: 63
        // digits and a "g" still give 32 bytes. Turning the digest back into text and comparing
        // exposes that; upper-case digits are accepted.
        if (hex.size() != 64 || digest.size() != 32 || digest.toHex() != hex.toLower().toLatin1())
            return std::unexpected(
                kDamaged.arg(QStringLiteral("неверная контрольная сумма файла %1").arg(file.path)));
        file.sha256 = digest;
        file.executable = entry.value(QLatin1String("executable")).toBool(false);

        const QString key = foldedPath(file.path);
        // Finding the key in `folders` means an earlier file lies below it: "a/b" followed by "a"
        // is refused here, and the reverse order in the loop below.
        if (paths.contains(key) || folders.contains(key))
            return std::unexpected(kDamaged.arg(QStringLiteral("файл %1 указан дважды").arg(file.path)));
        // Visits every folder above the file: "a/b/c" gives "a", then "a/b".
        for (qsizetype slash = key.indexOf(u'/'); slash >= 0; slash = key.indexOf(u'/', slash + 1)) {
            const QString folder = key.left(slash);
            if (paths.contains(folder))
                return std::unexpected(
                    kDamaged.arg(QStringLiteral("файл %1 стоит на месте папки").arg(folder)));
            folders.insert(folder);
        }
        paths.insert(key);
        manifest.files.append(std::move(file));
    }
    return manifest;
}

Result<void> verifySignature(const QByteArray &bytes, const QByteArray &signatureText,
                             const QByteArray &publicKey) {
    if (publicKey.size() != ed25519::kKeySize)
        return std::unexpected(QStringLiteral("ключ проверки подписи неверной длины"));
    // Without the abort option Qt would skip invalid characters and decode the rest; trimming
    // first lets a final line break through.
    const auto decoded =
        QByteArray::fromBase64Encoding(signatureText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != ed25519::kSignatureSize)
        return std::unexpected(QStringLiteral("манифест игры не подписан"));
    // Must come before verifies(), so that a library that did not start is not reported as a bad
    // signature.
    if (!ed25519::ready())
        return std::unexpected(QStringLiteral("не удалось подготовить libsodium для проверки подписи"));
    if (!ed25519::verifies(decoded.decoded, bytes, publicKey))
        return std::unexpected(QStringLiteral("подпись манифеста игры не подтверждается ключом обновлений"));
    return {};
}

} // namespace game
