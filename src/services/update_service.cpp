/*
 * Finds out whether a newer release exists and carries the update up to the point where an
 * external script takes over. Control runs from checkAndUpdate through runUpdate: manifest,
 * version comparison, digest and signature, download, unpacking, checks on the unpacked files,
 * then the start of the PowerShell script. Each step relies on the ones before it, and a failure
 * ends the run with false. Failures travel as std::unexpected texts and reach the user through the
 * onStage callback. The shared state is the in-flight flag and the Settings object, which the
 * steps read as they go.
 */
#include "update_service.h"

#include "https_client.h"
#include "platform.h"
#include "utils/json_text.h"
#include "utils/windows_path.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <sodium.h>

#include <filesystem>
#include <system_error>

#include <limits>

namespace {

// Texts that end in a colon or a space are prefixes: the detail is appended directly, so the
// trailing space must stay. kNotAnObject and kNoVersionOrHttps are such details for
// kManifestFailedText.
const QString kManifestStatusText = QStringLiteral("Манифест обновления вернул HTTP ");
const QString kManifestTimeoutText = QStringLiteral("Сервер обновлений не ответил за 15 секунд");
const QString kManifestFailedText = QStringLiteral("Не удалось проверить обновления: ");
const QString kNotAnObject = QStringLiteral("Некорректный манифест");
const QString kNoVersionOrHttps = QStringLiteral("В манифесте нет версии или HTTPS-ссылки");

const QString kBusyText = QStringLiteral("Обновление уже выполняется…");
const QString kRunFailedText = QStringLiteral("Не удалось обновить лаунчер: ");
const QString kRunTimeoutText = QStringLiteral("Обновление остановлено по таймауту: ");
const QString kUnpackTooLong = QStringLiteral("Распаковка заняла больше 3 минут");

// A path of this system: the Windows rules with "\" on Windows, "/" elsewhere.
QString joinPath(const QString &folder, const QString &name) {
#ifdef Q_OS_WIN
    return winpath::join(folder, name);
#else
    // The folder must not be empty here: an empty one would give "/name", a path at the root.
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
#endif
}

bool isTrimmed(QChar c) {
    // U+FEFF, the byte-order mark, is not a space to QChar::isSpace, so it is named separately.
    // Left in place, it would keep a version text that holds nothing else from counting as empty.
    return c.isSpace() || c == QChar(0xFEFF);
}

// The digest as 32 bytes when `text` is 64 hex digits (either case), nothing otherwise.
std::optional<QByteArray> sha256FromHex(const QString &text) {
    if (text.size() != qsizetype(2 * crypto_hash_sha256_BYTES))
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so a
    // malformed text would silently yield a shorter digest without this check.
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

// A member's text form; absent and null are the empty text.
QString memberText(const QJsonObject &object, QLatin1String name) {
    const QJsonValue value = object.value(name);
    return value.isUndefined() || value.isNull() ? QString() : json::textForm(value);
}

} // namespace

// Built on first use and handed out by reference. runUpdate reads it again at several steps, so a
// change made during a run affects the steps still to come.
UpdateService::Settings &UpdateService::settings() {
    static Settings instance;
    return instance;
}

QCoro::Task<> UpdateService::initialize() {
    s_isUpdating = false;
    co_return;
}

QCoro::Task<bool> UpdateService::checkAndUpdate(StageCallback onStage, ProgressCallback onProgress) {
    if (s_isUpdating) {
        onStage(kBusyText);
        co_return false;
    }
    // There is no co_await between the test above and this line, so a second call on the same
    // thread cannot slip in between and start another run.
    s_isUpdating = true;
    const bool started = co_await runUpdate(std::move(onStage), std::move(onProgress));
    // The flag is cleared only when no installation was started. After a start it stays set,
    // because the script is already waiting for this process to end and a second run would work in
    // the same folder.
    if (!started)
        s_isUpdating = false;
    co_return started;
}

// Returns true once the install script has been started, and false both for a failure and for a
// launcher that is already up to date. The update folder and the files in it are not touched until
// the version and the digest have been accepted.
QCoro::Task<bool> UpdateService::runUpdate(StageCallback onStage, ProgressCallback onProgress) {
    const std::optional<Manifest> manifest = co_await fetchManifest(onStage);
    if (!manifest)
        co_return false;
    // Reports and returns false, so that a failing step is one co_return. fetchManifest reports
    // its own failures, which is why its empty result is not passed through here.
    const auto fail = [&](const QString &description) {
        onStage(kRunFailedText + description);
        return false;
    };

    const QString executable =
        QDir::toNativeSeparators(settings().executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                     : settings().executablePath);
    const auto installed = installedVersion(executable);
    if (!installed)
        co_return fail(installed.error());
    onStage(QStringLiteral("Версия лаунчера: ") + *installed + QStringLiteral("; доступна: ") +
            manifest->version);
    const auto newer = isNewerVersion(manifest->version, *installed);
    if (!newer)
        co_return fail(newer.error());
    if (!*newer)
        co_return false;

    // Checked before anything is written or downloaded. A signature covers the version as well as the
    // digest, and only a version newer than the installed one gets this far: an older release, however
    // genuinely signed, cannot be served again to take the launcher back to it.
    const auto expectedDigest = expectedArchiveDigest(*manifest, settings().updatePublicKey);
    // Three outcomes are possible: an error, success with a digest, and success without one. Hence
    // the outer test here, *expectedDigest below for whether there is a digest, and
    // **expectedDigest for its bytes.
    if (!expectedDigest)
        co_return fail(expectedDigest.error());

    const QFileInfo executableInfo(executable);
    const QString exeName = executableInfo.fileName();
    const QString installFolder = QDir::toNativeSeparators(executableInfo.absolutePath());
    // makeInstallScript builds this folder and the archive name below by itself from the install
    // folder, to write its log there and delete the archive at the end. The names must be changed
    // in both places together.
    const QString updateFolder = joinPath(installFolder, QStringLiteral("update"));
    if (!QDir().mkpath(updateFolder))
        co_return fail(QStringLiteral("не удалось создать папку %1").arg(updateFolder));
    const QString archive = joinPath(updateFolder, QStringLiteral("launcher-update.zip"));

    onStage(QStringLiteral("Скачиваем обновление…"));
    // Hashed as it streams to disk, so the archive is not read a second time.
    QCryptographicHash archiveHash(QCryptographicHash::Sha256);
    if (!co_await download(manifest->url, archive, onStage, onProgress,
                           *expectedDigest ? &archiveHash : nullptr))
        co_return false;
    if (*expectedDigest && archiveHash.result() != **expectedDigest) {
        // The rejected archive is deleted before anything has been unpacked from it.
        QFile::remove(archive);
        co_return fail(QStringLiteral("контрольная сумма архива %1 не совпадает с указанной в манифесте %2")
                           .arg(QString::fromLatin1(archiveHash.result().toHex()),
                                QString::fromLatin1((*expectedDigest)->toHex())));
    }

    // Whatever an earlier run left here goes first, so that no old file reaches the installation.
    const QString work = joinPath(updateFolder, QStringLiteral("launcher_update_work"));
    std::error_code removeError;
    // A folder that does not exist is not an error for remove_all, so a first run passes. The path
    // is built from UTF-16, which keeps non-ASCII names intact whatever the ANSI code page.
    std::filesystem::remove_all(std::filesystem::path(work.toStdU16String()), removeError);
    if (removeError)
        co_return fail(QStringLiteral("не удалось удалить папку %1: %2")
                           .arg(work, QString::fromLocal8Bit(removeError.message())));
    if (!QDir().mkpath(work))
        co_return fail(QStringLiteral("не удалось создать папку %1").arg(work));

    onStage(QStringLiteral("Распаковываем обновление…"));
    // Unpacking runs on a worker thread while this coroutine is suspended, so the calling thread
    // stays responsive. A negative unpackTimeout means no limit.
    const auto unpacked = co_await extractInBackground(archive, work, settings().unpackTimeout);
    if (!unpacked && unpacked.error().timedOut) {
        onStage(kRunTimeoutText + kUnpackTooLong);
        co_return false;
    }
    if (!unpacked)
        co_return fail(unpacked.error().description);

    const auto archiveVersion = co_await getExtractedVersion(work);
    if (!archiveVersion)
        co_return fail(archiveVersion.error());
    // version.txt is optional: without it, or with a blank one, this check is skipped. The
    // comparison is by number and not by text, so an archive marked "1.2" matches a manifest that
    // says "1.2.0".
    if (*archiveVersion) {
        const auto order = compareVersions(**archiveVersion, manifest->version);
        if (!order)
            co_return fail(order.error());
        if (*order != 0)
            co_return fail(QStringLiteral("Версия архива ") + **archiveVersion +
                           QStringLiteral(" не совпадает с ") + manifest->version);
    }
    // The script makes the same test, but only after the launcher has exited, when the result goes
    // just to its log. Here the user can still be told, and the launcher keeps running.
    if (!QFileInfo(joinPath(work, exeName)).isFile())
        co_return fail(QStringLiteral("В архиве обновления отсутствует veltrana_launcher.exe"));

    // With a byte-order mark: Windows PowerShell reads a script without one in the ANSI code page,
    // which would garble the Russian texts and every non-ASCII path in it.
    const QString scriptPath = joinPath(updateFolder, QStringLiteral("install_update.ps1"));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write does
    // not leave half a script under the final name.
    QSaveFile scriptFile(scriptPath);
    const QByteArray script = "\xEF\xBB\xBF" + makeInstallScript(exeName, QCoreApplication::applicationPid(),
                                                                 work, installFolder, QDir::separator())
                                                   .toUtf8();
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(script) != script.size() ||
        !scriptFile.commit())
        co_return fail(
            QStringLiteral("не удалось записать %1: %2").arg(scriptPath, scriptFile.errorString()));

    onStage(QStringLiteral("Устанавливаем обновление…"));
    // Started detached because the script must outlive this process: it waits for the launcher's
    // process id to disappear before it copies over the files.
    const auto started = veltrana::platform::startDetached(
        QStringLiteral("powershell.exe"),
        {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
         QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-WindowStyle"),
         QStringLiteral("Hidden"), QStringLiteral("-File"), scriptPath});
    if (!started)
        co_return fail(started.error());
    // True means that the script is running, not that the update is installed. The launcher then
    // has to exit within the script's 45 seconds, or the script gives up and only logs it.
    co_return true;
}

QByteArray UpdateService::builtInUpdatePublicKey() {
    return QByteArray::fromHex(VELTRANA_UPDATE_PUBLIC_KEY);
}

// Decides which digest the download must match. With an empty public key the digest is optional
// and the signature is not looked at; with a key, both a digest and a valid signature are
// required. A digest that is present but malformed is an error in either case.
UpdateService::Result<std::optional<QByteArray>>
UpdateService::expectedArchiveDigest(const Manifest &manifest, const QByteArray &publicKey) {
    std::optional<QByteArray> digest;
    if (!manifest.sha256.isEmpty()) {
        digest = sha256FromHex(manifest.sha256);
        if (!digest)
            return std::unexpected(QStringLiteral("контрольная сумма sha256 в манифесте записана неверно: %1")
                                       .arg(manifest.sha256));
    }
    if (publicKey.isEmpty())
        return digest;

    if (publicKey.size() != qsizetype(crypto_sign_PUBLICKEYBYTES))
        return std::unexpected(QStringLiteral("ключ проверки подписи обновлений неверной длины"));
    if (!digest)
        return std::unexpected(QStringLiteral("в манифесте нет контрольной суммы sha256"));
    if (manifest.signature.isEmpty())
        return std::unexpected(QStringLiteral("манифест не подписан"));
    const auto decoded = QByteArray::fromBase64Encoding(manifest.signature.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A text that is not Base64 becomes an empty array, so the length check below rejects it
    // together with signatures of the wrong size. That check must precede the verification, which
    // reads crypto_sign_BYTES bytes from the pointer.
    const QByteArray signature = decoded ? *decoded : QByteArray();
    if (signature.size() != qsizetype(crypto_sign_BYTES))
        return std::unexpected(QStringLiteral("подпись манифеста записана неверно"));
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        return std::unexpected(QStringLiteral("не удалось подготовить libsodium для проверки подписи"));
    // The signer must produce exactly these bytes: the trimmed version, one line feed, and the
    // digest as 64 lowercase hex digits without a final line feed. toHex writes lowercase, so a
    // manifest with uppercase digits is verified against the same text.
    const QByteArray signedText = manifest.version.toUtf8() + '\n' + digest->toHex();
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(signedText.constData()),
                                    quint64(signedText.size()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData())) != 0)
        return std::unexpected(QStringLiteral("подпись манифеста не подтверждается ключом обновлений"));
    return digest;
}

UpdateService::Result<QString> UpdateService::installedVersion(const QString &executablePath) {
#ifdef Q_OS_WIN
    const std::optional<QString> product = veltrana::platform::executableProductVersion(executablePath);
    if (!product)
        return std::unexpected(QStringLiteral("в %1 нет сведений о версии").arg(executablePath));
    const QString version = *product;
#else
    Q_UNUSED(executablePath)
    const QString suffix = QStringLiteral(VELTRANA_BUILD_SUFFIX);
    const QString version = QStringLiteral(VELTRANA_VERSION) + (suffix.isEmpty() ? QString() : u'+' + suffix);
#endif
    // Drops the build suffix: "1.4.0+7" becomes "1.4.0". Otherwise versionParts would read the 7
    // as a fourth number and rank this build above 1.4.0. Without a plus, indexOf gives -1 and
    // left(-1) returns the whole text.
    return version.left(version.indexOf(u'+'));
}

QString UpdateService::trimmedText(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    // The bound is begin, not 0, so a text made only of trimmed characters ends with both indexes
    // equal and gives an empty result.
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// Every failure is reported here through onStage before the empty result is returned, so the
// caller must not report it again.
QCoro::Task<std::optional<UpdateService::Manifest>> UpdateService::fetchManifest(StageCallback onStage) {
    https::Request request;
    request.url = settings().manifestUrl;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "VeltranaLauncher/1.0"}};
    request.timeout = settings().manifestTimeout;
    const auto response = co_await https::exchange(std::move(request));
    if (!response) {
        onStage(response.error().kind == https::Failure::Kind::Timeout
                    ? kManifestTimeoutText
                    : kManifestFailedText + response.error().description);
        co_return std::nullopt;
    }
    if (response->status != 200) {
        onStage(kManifestStatusText + QString::number(response->status));
        co_return std::nullopt;
    }

    QString error;
    const std::optional<QJsonValue> document = https::decodeJson(*response, &error);
    if (!document) {
        onStage(kManifestFailedText + QStringLiteral("ответ не читается как JSON: ") + error);
        co_return std::nullopt;
    }
    if (!document->isObject()) {
        onStage(kManifestFailedText + kNotAnObject);
        co_return std::nullopt;
    }
    const QJsonObject object = document->toObject();
    const QString version = trimmedText(memberText(object, QLatin1String("version")));
    const QUrl url(memberText(object, QLatin1String("url")), QUrl::TolerantMode);
    // A missing or null url gives an empty QUrl, which is not valid, so it is refused here along
    // with links of another scheme.
    if (version.isEmpty() || !url.isValid() || url.scheme().toLower() != QLatin1String("https")) {
        onStage(kManifestFailedText + kNoVersionOrHttps);
        co_return std::nullopt;
    }
    // The digest and signature may be empty at this point; expectedArchiveDigest decides whether
    // that is acceptable.
    co_return Manifest{version, url, trimmedText(memberText(object, QLatin1String("sha256"))),
                       trimmedText(memberText(object, QLatin1String("signature")))};
}

// Takes each run of ASCII digits as one number and everything else as a separator: "v1.10.2-beta3"
// gives 1, 10, 2, 3. A text without digits gives an empty list, not an error.
UpdateService::Result<QList<qint64>> UpdateService::versionParts(QStringView text) {
    QList<qint64> numbers;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    for (qsizetype i = 0; i < text.size();) {
        if (!(text[i] >= u'0' && text[i] <= u'9')) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        qint64 value = 0;
        bool fits = true;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            const int digit = text[i].unicode() - u'0';
            // Tests before multiplying, since signed overflow is undefined. With value
            // 922337203685477580, the digit 7 gives the bound 922337203685477580 and still fits,
            // while 8 gives 922337203685477579 and does not. After that the loop only steps over
            // the remaining digits, so the error can quote the whole number.
            fits = fits && value <= (kMax - digit) / 10;
            if (fits)
                value = value * 10 + digit;
        }
        if (!fits)
            return std::unexpected(QStringLiteral("число %1 в версии «%2» больше 9223372036854775807")
                                       .arg(text.sliced(start, i - start), text));
        numbers.append(value);
    }
    return numbers;
}

UpdateService::Result<int> UpdateService::compareVersions(QStringView a, QStringView b) {
    const auto pa = versionParts(a);
    if (!pa)
        return std::unexpected(pa.error());
    const auto pb = versionParts(b);
    if (!pb)
        return std::unexpected(pb.error());
    // Runs to the longer list and reads missing numbers as 0, so "1.2" equals "1.2.0". The first
    // difference decides, by value: "1.10" is above "1.9".
    for (qsizetype i = 0; i < std::max(pa->size(), pb->size()); ++i) {
        const qint64 x = pa->value(i, 0);
        const qint64 y = pb->value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateService::Result<bool> UpdateService::isNewerVersion(QStringView candidate, QStringView current) {
    const auto order = compareVersions(candidate, current);
    if (!order)
        return std::unexpected(order.error());
    // Strictly greater, so an equal version, such as "1.4" offered to an installed "1.4.0", does
    // not start an update.
    return *order > 0;
}
