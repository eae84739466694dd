/*
 * Moves the download choices between the preference store, the settings' text field and the rate
 * limiter. Stored text is written with a "." and shown text with a ",", both through number(),
 * while parseLimit() accepts either. save() only stores: a new limit takes effect through apply().
 */
#include "game/download_preferences.h"

#include "net/rate_limiter.h"

#include <QRegularExpression>

#include <cmath>

namespace {

bool inRange(double megabytes) {
    return megabytes >= DownloadPreferences::kLeastLimit && megabytes <= DownloadPreferences::kMostLimit;
}

// The stored and the shown text of a limit: up to two decimals, none when they are zero.
QString number(double megabytes) {
    // The two fixed decimals protect whole numbers: "10.00" loses ".00" and stays "10", and "2.50"
    // becomes "2.5".
    return QString::number(std::round(megabytes * 100) / 100, 'f', 2)
        .remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

} // namespace

DownloadPreferences::Choices DownloadPreferences::load() {
    Choices choices;
    const auto values = localstore::loadPreferences({kSpeedLimitKey, kPauseWhilePlayingKey});
    if (!values)
        return choices;
    bool ok = false;
    const double limit = values->value(kSpeedLimitKey).toDouble(&ok);
    // A stored "0" fails the range check and so leaves the default, which is no limit.
    if (ok && inRange(limit))
        choices.speedLimit = limit;
    choices.pauseWhilePlaying = values->value(kPauseWhilePlayingKey) != QLatin1String("false");
    return choices;
}

localstore::Result<void> DownloadPreferences::save(const Choices &choices) {
    return localstore::savePreferences(
        {{kSpeedLimitKey, choices.speedLimit > 0 ? number(choices.speedLimit) : QStringLiteral("0")},
         {kPauseWhilePlayingKey,
          choices.pauseWhilePlaying ? QStringLiteral("true") : QStringLiteral("false")}});
}

void DownloadPreferences::apply(const Choices &choices) {
    RateLimiter::downloads().setLimit(bytesPerSecond(choices.speedLimit));
}

qint64 DownloadPreferences::bytesPerSecond(double megabytesPerSecond) {
    // 2.5 becomes 2621440.
    return megabytesPerSecond > 0 ? qRound64(megabytesPerSecond * 1024 * 1024) : 0;
}

std::optional<double> DownloadPreferences::parseLimit(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0.0;
    // A typed "0" fits this form but falls below kLeastLimit and is refused; only blank text means
    // no limit.
    static const QRegularExpression form(QStringLiteral("^\\d{1,4}([.,]\\d{1,2})?$"));
    if (!form.match(trimmed).hasMatch())
        return std::nullopt;
    const double megabytes = QString(trimmed).replace(u',', u'.').toDouble();
    if (!inRange(megabytes))
        return std::nullopt;
    return megabytes;
}

QString DownloadPreferences::limitText(double megabytesPerSecond) {
    return megabytesPerSecond > 0 ? number(megabytesPerSecond).replace(u'.', u',') : QString();
}
