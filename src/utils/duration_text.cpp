/*
 * Turns a millisecond limit into a number followed by a Russian unit noun. words() clamps the
 * limit, picks minutes or seconds and writes the number, then hands the whole count to form(),
 * which chooses the ending.
 */
#include "utils/duration_text.h"

#include <algorithm>
#include <array>

namespace durationtext {

namespace {

// The unit's forms: after 1 in the accusative, after 2-4 (and after 1 in the genitive), after the rest.
using Forms = std::array<QString, 3>;

QString form(const Forms &forms, qint64 count, bool fraction, Case grammaticalCase) {
    if (fraction)
        return forms[1]; // "0.5 секунды", "больше 1.5 секунды"
    // The last two digits decide before the last one does: 21 takes the singular, while 11 and 112
    // fall through to forms[2].
    const qint64 tens = count % 100;
    const qint64 ones = count % 10;
    if (ones == 1 && tens != 11)
        return grammaticalCase == Case::Accusative ? forms[0] : forms[1];
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return grammaticalCase == Case::Accusative ? forms[1] : forms[2];
    return forms[2];
}

} // namespace

QString words(std::chrono::milliseconds limit, Case grammaticalCase) {
    static const Forms seconds{QStringLiteral("секунду"), QStringLiteral("секунды"),
                               QStringLiteral("секунд")};
    static const Forms minutes{QStringLiteral("минуту"), QStringLiteral("минуты"), QStringLiteral("минут")};
    const qint64 ms = std::max<qint64>(0, limit.count());
    // Only exact multiples count as minutes, so 90000 ms reads "90 секунд".
    if (ms >= 60000 && ms % 60000 == 0) {
        const qint64 count = ms / 60000;
        return QString::number(count) + u' ' + form(minutes, count, false, grammaticalCase);
    }
    const qint64 whole = ms / 1000;
    QString number = QString::number(whole);
    if (const qint64 rest = ms % 1000; rest != 0) {
        // Padding to three digits keeps the place value: 1050 ms leaves 50, written "050" and
        // trimmed to "05", giving "1.05". A nonzero rest guarantees a digit at which the trimming
        // stops.
        QString fraction = QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
        while (fraction.endsWith(u'0'))
            fraction.chop(1);
        number += u'.' + fraction;
    }
    return number + u' ' + form(seconds, whole, ms % 1000 != 0, grammaticalCase);
}

} // namespace durationtext
