// The update archive's download: streamed to an unfinished file beside the target, checked for length and
// moved into place in one step. The stream's own thread writes and hashes each piece as it reads it; the
// progress records go to the caller's thread, one per piece, in order, before the result.
#include "update/update_service.h"

#include "net/https_client.h"
#include "net/rate_limiter.h"
#include "utils/duration_text.h"
#include "utils/sha256.h"
#include "utils/system_path.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <filesystem>
#include <system_error>

namespace {

using syspath::fsPath;

const QString kStatusText = QStringLiteral("Скачивание вернуло HTTP ");
const QString kFailedText = QStringLiteral("Ошибка скачивания: ");
const QString kIncomplete = QStringLiteral("Файл обновления скачан не полностью");

// Replaces `target` with `source` in one step: a failure leaves the older target as it was.
std::optional<QString> moveOver(const QString &source, const QString &target) {
    std::error_code error;
    std::filesystem::rename(fsPath(source), fsPath(target), error);
    if (!error)
        return std::nullopt;
    return QStringLiteral("не удалось переименовать %1 в %2: %3")
        .arg(source, target, QString::fromLocal8Bit(error.message()));
}

} // namespace

QCoro::Task<bool> UpdateService::download(QUrl url, QString targetPath, StageCallback onStage,
                                          ProgressCallback onProgress, Sha256 *digest, qint64 expectedSize) {
    QFile unfinished(targetPath + QStringLiteral(".part"));
    // On every way out: the unfinished file closed and gone (the client is gone with stream()).
    const auto fail = [&](const QString &text) {
        if (unfinished.isOpen())
            unfinished.close();
        if (unfinished.exists())
            unfinished.remove();
        onStage({UpdateStage::Kind::Failed, text});
        return false;
    };

    if (unfinished.exists() && !unfinished.remove())
        co_return fail(kFailedText + QStringLiteral("не удалось удалить старый файл %1: %2")
                                         .arg(unfinished.fileName(), unfinished.errorString()));

    https::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/zip, application/octet-stream"}};
    request.timeout = settings().downloadHeadTimeout;
    // As fast as the player lets the launcher's downloads be, the game's included.
    request.rateLimit = &RateLimiter::downloads();

    // Written by the stream's thread while it runs, read here once it is done.
    int refusedStatus = 0;
    QString writeError;
    qint64 received = 0;
    qint64 total = 0;
    // The records go out through this object on the caller's thread; those still waiting when the download
    // is gone go with it.
    QObject progressContext;
    const auto ended = co_await https::stream(
        std::move(request), settings().downloadIdleTimeout,
        [&](const https::Head &head) {
            if (head.status != 200) {
                refusedStatus = head.status;
                return https::Flow::Stop;
            }
            total = head.length.value_or(0);
            if (expectedSize >= 0 && head.length && *head.length != expectedSize) {
                writeError = QStringLiteral("сервер объявил %1 байт, а в манифесте %2")
                                 .arg(*head.length)
                                 .arg(expectedSize);
                return https::Flow::Stop;
            }
            if (!unfinished.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                writeError = QStringLiteral("не удалось открыть %1: %2")
                                 .arg(unfinished.fileName(), unfinished.errorString());
                return https::Flow::Stop;
            }
            return https::Flow::Continue;
        },
        [&](QByteArrayView chunk) {
            // Not a byte beyond the length the manifest gives.
            if (expectedSize >= 0 && chunk.size() > expectedSize - received) {
                writeError = QStringLiteral("архив больше указанных в манифесте %1 байт").arg(expectedSize);
                return https::Flow::Stop;
            }
            // Straight to the file: pieces smaller than the file's own buffer gather there, larger ones go
            // to the disk as they are, without another copy.
            if (unfinished.write(chunk.data(), chunk.size()) != chunk.size()) {
                writeError = QStringLiteral("не удалось записать %1: %2")
                                 .arg(unfinished.fileName(), unfinished.errorString());
                return https::Flow::Stop;
            }
            if (digest)
                digest->add(chunk);
            received += chunk.size();
            QMetaObject::invokeMethod(
                &progressContext,
                [&onProgress, record = UpdateProgress{received, total}] { onProgress(record); },
                Qt::QueuedConnection);
            return https::Flow::Continue;
        });

    if (!ended)
        co_return fail(ended.error().kind == https::Failure::Kind::Timeout
                           // The idle limit names both, the head's time-out too.
                           ? QStringLiteral("Скачивание остановлено: сервер не передавал данные ") +
                                 durationtext::words(settings().downloadIdleTimeout)
                           : kFailedText + ended.error().description);
    if (refusedStatus != 0)
        co_return fail(kStatusText + QString::number(refusedStatus));
    if (!writeError.isEmpty())
        co_return fail(kFailedText + writeError);

    if (!unfinished.flush())
        co_return fail(kFailedText + QStringLiteral("не удалось записать %1: %2")
                                         .arg(unfinished.fileName(), unfinished.errorString()));
    unfinished.close();
    if (unfinished.error() != QFileDevice::NoError)
        co_return fail(
            kFailedText +
            QStringLiteral("не удалось закрыть %1: %2").arg(unfinished.fileName(), unfinished.errorString()));

    if (received == 0 || (total > 0 && received != total) || (expectedSize >= 0 && received != expectedSize))
        co_return fail(kFailedText + kIncomplete +
                       QStringLiteral(" (получено %1 из %2 байт)").arg(received).arg(total));

    if (const auto error = moveOver(unfinished.fileName(), targetPath))
        co_return fail(kFailedText + *error);
    co_return true;
}
