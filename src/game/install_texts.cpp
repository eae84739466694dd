#include "game/install_texts.h"

#include "game/game_installer.h"
#include "utils/display_text.h"

#include <algorithm>
#include <cmath>

namespace installtext {

QString size(qint64 bytes) {
    const auto fraction = [](double value, const QString &unit) {
        // One decimal below ten units, none above; the decimal comma, as in Russian.
        const QString number = value < 9.95 ? QString::number(value, 'f', 1).replace(u'.', u',')
                                            : QString::number(qRound64(value));
        return number + QChar(u' ') + unit;
    };
    constexpr double kKilo = 1024.0;
    const double value = double(std::max<qint64>(0, bytes));
    if (value < kKilo)
        return QString::number(qint64(value)) + QStringLiteral(" Б");
    if (value < kKilo * kKilo)
        return QString::number(qRound64(value / kKilo)) + QStringLiteral(" КБ");
    if (value < kKilo * kKilo * kKilo)
        return fraction(value / (kKilo * kKilo), QStringLiteral("МБ"));
    const double giga = value / (kKilo * kKilo * kKilo);
    return QString::number(giga, 'f', 1).replace(u'.', u',') + QStringLiteral(" ГБ");
}

QString timeLeft(double seconds) {
    const qint64 whole = qint64(std::ceil(std::max(0.0, seconds)));
    if (whole < 60)
        return QStringLiteral("%1 с").arg(whole);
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

QString details(const GameInstaller &installer) {
    const QString toDownload = QStringLiteral("Размер загрузки: ") + size(installer.bytesToDownload());
    const QString done = size(installer.bytesDone()) + QStringLiteral(" из ") + size(installer.bytesTotal());
    switch (installer.phase()) {
    case GameInstaller::Phase::Missing:
    case GameInstaller::Phase::Outdated:
        return toDownload;
    case GameInstaller::Phase::Downloading: {
        QString line =
            done + QStringLiteral(" · ") + size(qint64(installer.bytesPerSecond())) + QStringLiteral("/с");
        if (installer.secondsLeft() >= 0)
            line += QStringLiteral(" · осталось ") + timeLeft(installer.secondsLeft());
        return line;
    }
    case GameInstaller::Phase::Paused:
        // Paused in this run, how far it got; continued after a restart, what is left to fetch.
        return installer.bytesTotal() > 0 ? done : toDownload;
    case GameInstaller::Phase::Verifying:
        return installer.bytesTotal() > 0 ? done : QString();
    default:
        return {};
    }
}

} // namespace installtext
