/*
 * Builds display strings from an installer's current phase, versions and counters, and keeps no
 * state of its own. title and details each switch on the same phase, so a new phase has to be
 * considered in both; one that neither names yields two empty lines. details gets its progress
 * text from doneOfTotal and its remaining time from timeLeft.
 */
#include "game/install_texts.h"

#include "game/game_installer.h"
#include "utils/byte_size.h"
#include "utils/display_text.h"

#include <algorithm>
#include <cmath>

namespace installtext {

QString timeLeft(double seconds) {
    // Negative input counts as 0. Rounding up comes before the range checks, so 59.2 becomes 60
    // and reads as one minute, not 60 seconds.
    const qint64 whole = qint64(std::ceil(std::max(0.0, seconds)));
    if (whole < 60)
        return QStringLiteral("%1 с").arg(whole);
    // Rounds up again: 61 seconds give 2 minutes, and 3541 give 60, which passes on to the hour
    // forms and shows as 1 hour.
    const qint64 minutes = (whole + 59) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 мин").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 ч").arg(minutes / 60);
    return QStringLiteral("%1 ч %2 мин").arg(minutes / 60).arg(minutes % 60);
}

QString title(const GameInstaller &installer) {
    const QString message = display::text(installer.message());
    switch (installer.phase()) {
    case GameInstaller::Phase::Missing:
        return QStringLiteral("Игра не установлена");
    case GameInstaller::Phase::Outdated:
        return QStringLiteral("Доступна версия ") + display::text(installer.availableVersion());
    case GameInstaller::Phase::Downloading:
        // Tested before the equality below, since two empty versions would otherwise read as a
        // repair.
        if (installer.installedVersion().isEmpty())
            return QStringLiteral("Устанавливаем игру");
        if (installer.installedVersion() == installer.availableVersion())
            return QStringLiteral("Исправляем файлы игры");
        return QStringLiteral("Обновляем игру до версии ") + display::text(installer.availableVersion());
    case GameInstaller::Phase::Paused:
        return message.isEmpty() ? QStringLiteral("Пауза") : message;
    case GameInstaller::Phase::Verifying:
        return QStringLiteral("Проверяем файлы игры…");
    case GameInstaller::Phase::Failed:
        return message.isEmpty() ? QStringLiteral("Установка не удалась") : display::sentence(message);
    case GameInstaller::Phase::Unavailable:
        return display::text(installer.notice());
    default:
        return {};
    }
}

QString doneOfTotal(qint64 done, qint64 total) {
    // Only the percentage is clamped; the byte figures show done as given. Multiplying before
    // dividing keeps the fraction: 1 of 3 gives 100 / 3 = 33, where dividing first would give 0.
    const qint64 percent = total > 0 ? std::clamp<qint64>(done, 0, total) * 100 / total : 0;
    return bytesize::text(done) + QStringLiteral(" из ") + bytesize::text(total) +
           QStringLiteral(" (%1 %)").arg(percent);
}

QString details(const GameInstaller &installer) {
    const QString toDownload =
        QStringLiteral("Размер загрузки: ") + bytesize::text(installer.bytesToDownload());
    const QString downloaded = doneOfTotal(installer.bytesDone(), installer.bytesTotal());
    switch (installer.phase()) {
    case GameInstaller::Phase::Missing:
    case GameInstaller::Phase::Outdated:
        return toDownload;
    case GameInstaller::Phase::Downloading: {
        QString line = downloaded + QStringLiteral(" · ") +
                       bytesize::text(qint64(installer.bytesPerSecond())) + QStringLiteral("/с");
        // A negative value leaves the time out; timeLeft would turn it into 0 seconds.
        if (installer.secondsLeft() >= 0)
            line += QStringLiteral(" · осталось ") + timeLeft(installer.secondsLeft());
        return line;
    }
    case GameInstaller::Phase::Paused:
        // The release's whole download, as the download showed it, in this run and after a restart alike.
        return installer.bytesTotal() > 0 ? downloaded : toDownload;
    case GameInstaller::Phase::Verifying:
        // Without a positive total the line stays empty.
        return installer.bytesTotal() > 0 ? bytesize::text(installer.bytesDone()) + QStringLiteral(" из ") +
                                                bytesize::text(installer.bytesTotal())
                                          : QString();
    default:
        return {};
    }
}

} // namespace installtext
