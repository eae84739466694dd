#include "utils/iso8601.h"

#include <QTimeZone>

#include <ctime>

#include <algorithm>

namespace iso8601 {
namespace {

constexpr qint64 kMsecsPerDay = 86'400'000;

// Floor division and its remainder, for instants before 1970.
constexpr qint64 floorDiv(qint64 a, qint64 b) {
    // C++ division rounds towards zero, so one is taken off when a remainder is left and its sign
    // differs from that of b. One millisecond before 1970 is thus day -1, and floorMod gives
    // 86'399'999 within that day.
    return a / b - (a % b != 0 && (a % b < 0) != (b < 0));
}
constexpr qint64 floorMod(qint64 a, qint64 b) {
    return a - floorDiv(a, b) * b;
}

constexpr bool isLeapYear(qint64 year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int daysInMonth(qint64 year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12, as it indexes the table.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar with astronomical years.
constexpr qint64 daysFromCivil(qint64 year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    const qint64 y = year - (month <= 2);
    const qint64 era = floorDiv(y, 400);
    const qint64 yearOfEra = y - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May.
    const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146'097 days, and 719'468 days lie between 0000-03-01 and 1970-01-01. For
    // 2000-03-01, era is 5 and dayOfEra 0: 730'485 - 719'468 = 11'017.
    return era * 146'097 + dayOfEra - 719'468;
}

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

// The inverse of daysFromCivil. Day -1 gives era 4, dayOfEra 135'079, yearOfEra 369, dayOfYear 305
// and mp 9, which is 1969-12-31.
constexpr CivilDate civilFromDays(qint64 days) {
    const qint64 z = days + 719'468;
    const qint64 era = floorDiv(z, 146'097);
    const qint64 dayOfEra = z - era * 146'097;
    // Takes the leap days out before dividing by 365; otherwise the last days of a long run of
    // years would fall into the next one.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the calendar year in which they lie.
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11'017);
static_assert(civilFromDays(-1).year == 1969 && civilFromDays(-1).month == 12 && civilFromDays(-1).day == 31);

// The computer's local time zone, asked for its offset at UTC instants, where each instant has one offset.
// QDateTime's local time gives one offset for both occurrences of a repeated wall time when the clocks go
// back without a change between standard and summer time (Moscow in 2014, London in 1971), so it is not
// asked. POSIX: the C library's own zone (localtime_r), which reads TZ as the rest of the system does,
// POSIX rules such as "UTC-3" and zone files included. Windows: Qt's system zone, from the registry's rules.
class LocalZone {
public:
#ifdef Q_OS_WIN
    LocalZone() : m_zone(QTimeZone::systemTimeZone()) {}
#else
    LocalZone() { tzset(); }
#endif

    // Offset from UTC, in milliseconds, at a UTC instant.
    qint64 offsetAt(qint64 utcMsecs) const {
#ifdef Q_OS_WIN
        if (m_zone.isValid())
            return m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utcMsecs, Qt::UTC)) * 1000LL;
        return QDateTime::fromMSecsSinceEpoch(utcMsecs, Qt::LocalTime).offsetFromUtc() * 1000LL;
#else
        const std::time_t seconds = std::time_t(utcMsecs >= 0 ? utcMsecs / 1000 : -((-utcMsecs + 999) / 1000));
        std::tm local{};
        if (!localtime_r(&seconds, &local))
            return QDateTime::fromMSecsSinceEpoch(utcMsecs, Qt::LocalTime).offsetFromUtc() * 1000LL;
        return qint64(local.tm_gmtoff) * 1000LL;
#endif
    }

#ifdef Q_OS_WIN
private:
    QTimeZone m_zone;
#endif
};

// The UTC instant of a local wall-clock time given as milliseconds since the epoch "as if UTC". Around a
// change of the offset, the offsets a day before and a day after are the two candidates: a wall time that
// both produce (clocks set back) gives the earlier instant; one that neither produces (clocks set forward)
// is read with the offset before the change.
qint64 localToUtc(qint64 wallMsecs) {
    const LocalZone zone;
    const qint64 before = zone.offsetAt(wallMsecs - kMsecsPerDay);
    const qint64 after = zone.offsetAt(wallMsecs + kMsecsPerDay);
    const qint64 withBefore = wallMsecs - before;
    const qint64 withAfter = wallMsecs - after;
    const bool beforeFits = zone.offsetAt(withBefore) == before;
    const bool afterFits = zone.offsetAt(withAfter) == after;
    if (beforeFits && afterFits)
        return std::min(withBefore, withAfter);
    if (afterFits)
        return withAfter;
    return withBefore;
}

// A cursor over the text with the few readings the grammar needs.
class Reader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit Reader(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    bool peek(char16_t c) const { return !atEnd() && m_text[m_pos] == c; }
    bool peekDigit() const { return !atEnd() && isDigit(m_text[m_pos]); }

    bool take(char16_t c) {
        if (!peek(c))
            return false;
        ++m_pos;
        return true;
    }

    // How many digits follow, without taking them.
    qsizetype digitRun() const {
        qsizetype end = m_pos;
        while (end < m_text.size() && isDigit(m_text[end]))
            ++end;
        return end - m_pos;
    }

    // Takes exactly `count` digits; nothing when fewer follow.
    std::optional<qint64> number(qsizetype count) {
        // A longer run is allowed and the rest stays unread. The callers here ask for at most six
        // digits, so the value cannot overflow.
        if (count <= 0 || digitRun() < count)
            return std::nullopt;
        qint64 value = 0;
        for (qsizetype i = 0; i < count; ++i)
            value = value * 10 + (m_text[m_pos++].unicode() - u'0');
        return value;
    }

    std::optional<int> twoDigits() {
        const auto value = number(2);
        return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
    }

    // Takes all following digits as a fraction of a second; the first six count.
    int fractionMicroseconds() {
        int micro = 0;
        int scale = 100'000;
        // ".5" gives 500'000. After six digits the scale is 0, so further ones are consumed but
        // add nothing: the fraction is cut, not rounded.
        while (peekDigit()) {
            micro += (m_text[m_pos++].unicode() - u'0') * scale;
            scale /= 10;
        }
        return micro;
    }

private:
    // ASCII digits only; QChar::isDigit would also accept those of other scripts, which the
    // arithmetic above cannot convert.
    static bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

    QStringView m_text;
    qsizetype m_pos = 0;
};

struct Fields {
    qint64 year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool hasTime = false;
    // Empty when the text names no zone, which makes parse() read it as local time.
    std::optional<int> offsetSeconds;
};

bool readDate(Reader &in, Fields &f) {
    const bool negative = in.peek(u'-');
    if (!in.take(u'-'))
        in.take(u'+');
    const qsizetype run = in.digitRun();
    // The length of the first run of digits tells the forms apart. Eight to ten digits are the
    // compact form, with month and day as the last four: "20240315" is year 2024, month 03, day
    // 15. Four to six are the year alone, with hyphens to follow. Seven fit neither and are
    // refused.
    if (run >= 8 && run <= 10) {
        f.year = *in.number(run - 4);
        f.month = *in.twoDigits();
        f.day = *in.twoDigits();
    } else if (run >= 4 && run <= 6) {
        f.year = *in.number(run);
        if (!in.take(u'-'))
            return false;
        const auto month = in.twoDigits();
        if (!month || !in.take(u'-'))
            return false;
        const auto day = in.twoDigits();
        if (!day)
            return false;
        f.month = *month;
        f.day = *day;
    } else {
        return false;
    }
    if (negative)
        f.year = -f.year;
    return true;
}

// A field after the hours: two digits, after a colon or directly. Nothing when neither follows.
enum class Field { Absent, Read, Broken };
Field readTimeField(Reader &in, int &value) {
    const bool colon = in.take(u':');
    if (!colon && !in.peekDigit())
        return Field::Absent;
    // After a colon, or once a digit is seen, two digits are required: "14:" and "14:3" are
    // Broken, not Absent.
    const auto digits = in.twoDigits();
    if (!digits)
        return Field::Broken;
    value = *digits;
    return Field::Read;
}

bool readTime(Reader &in, Fields &f) {
    const auto hour = in.twoDigits();
    if (!hour)
        return false;
    f.hour = *hour;
    f.hasTime = true;
    const Field minute = readTimeField(in, f.minute);
    // Minutes and seconds may be left out and stay 0, so "T14" is 14:00:00.
    if (minute != Field::Read)
        return minute == Field::Absent;
    const Field second = readTimeField(in, f.second);
    if (second != Field::Read)
        return second == Field::Absent;
    if (in.take(u'.') || in.take(u',')) {
        if (!in.peekDigit())
            return false;
        f.microsecond = in.fractionMicroseconds();
    }
    return true;
}

bool readZone(Reader &in, Fields &f) {
    if (in.take(u'Z') || in.take(u'z')) {
        f.offsetSeconds = 0;
        return true;
    }
    // The sign is kept apart from the hours so that "-00:30" comes out as -1800 seconds.
    const bool negative = in.peek(u'-');
    if (!in.take(u'-') && !in.take(u'+'))
        return false;
    const auto hours = in.twoDigits();
    if (!hours || *hours > 23)
        return false;
    int minutes = 0;
    if (readTimeField(in, minutes) == Field::Broken || minutes > 59)
        return false;
    const int offset = *hours * 3600 + minutes * 60;
    f.offsetSeconds = negative ? -offset : offset;
    return true;
}

bool inRange(const Fields &f) {
    // The month is checked first because daysInMonth() uses it as an index.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month))
        return false;
    // 24:00:00 is the end of the day; the sum in parse() makes it midnight of the next day.
    if (f.hour == 24)
        return f.minute == 0 && f.second == 0 && f.microsecond == 0;
    return f.hour < 24 && f.minute < 60 && f.second < 60;
}

QString padded(qint64 value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

Instant Instant::fromDateTime(const QDateTime &dateTime) {
    return dateTime.isValid() ? Instant{dateTime.toMSecsSinceEpoch(), 0} : Instant{};
}

QDateTime Instant::toDateTime() const {
    // Only milliseconds survive; the microsecond remainder is dropped.
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
}

std::optional<Instant> parse(QStringView text) {
    Reader in(text);
    Fields f;
    if (!readDate(in, f))
        return std::nullopt;
    if (!in.atEnd()) {
        if (!in.take(u'T') && !in.take(u' '))
            return std::nullopt;
        if (!readTime(in, f))
            return std::nullopt;
        if (!in.atEnd()) {
            // One space may stand before the zone, but then a zone must follow.
            in.take(u' ');
            if (!readZone(in, f))
                return std::nullopt;
        }
    }
    // Text left after a complete reading is an error, as is a field out of range.
    if (!in.atEnd() || !inRange(f))
        return std::nullopt;

    // A fraction of .123456 adds 123 ms here and leaves 456 as the remainder. A date alone counts
    // as midnight.
    const qint64 wallMsecs = daysFromCivil(f.year, f.month, f.day) * kMsecsPerDay +
                             ((f.hour * 60LL + f.minute) * 60 + f.second) * 1000 + f.microsecond / 1000;
    // An offset east of UTC is subtracted: 12:00+03:00 is 09:00 UTC.
    const qint64 utcMsecs = f.offsetSeconds ? wallMsecs - *f.offsetSeconds * 1000LL : localToUtc(wallMsecs);
    return Instant{utcMsecs, f.microsecond % 1000};
}

QString format(const Instant &instant) {
    const qint64 days = floorDiv(instant.msecsSinceEpoch, kMsecsPerDay);
    const qint64 msecOfDay = floorMod(instant.msecsSinceEpoch, kMsecsPerDay);
    const CivilDate date = civilFromDays(days);

    QString year;
    // Four digits cover -9999 to 9999; beyond that the year takes a sign and at least six digits,
    // as in "+012345".
    if (date.year >= 0 && date.year <= 9999)
        year = padded(date.year, 4);
    else if (date.year < 0 && date.year >= -9999)
        year = QLatin1Char('-') + padded(-date.year, 4);
    else
        year = (date.year < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
               padded(date.year < 0 ? -date.year : date.year, 6);

    QString text = year + QLatin1Char('-') + padded(date.month, 2) + QLatin1Char('-') + padded(date.day, 2) +
                   QLatin1Char('T') + padded(msecOfDay / 3'600'000, 2) + QLatin1Char(':') +
                   padded(msecOfDay / 60'000 % 60, 2) + QLatin1Char(':') + padded(msecOfDay / 1000 % 60, 2) +
                   QLatin1Char('.') + padded(msecOfDay % 1000, 3);
    // Written only when present, so the fraction has three digits or six.
    if (instant.microsecond != 0)
        text += padded(instant.microsecond, 3);
    return text + QLatin1Char('Z');
}

} // namespace iso8601
