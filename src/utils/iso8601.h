#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

// Reading and writing of ISO 8601 date-times, as the session file's "expires" holds them.
namespace iso8601 {

// A point in time to the microsecond. QDateTime stops at the millisecond, so the microseconds beyond it
// travel alongside. The texts below cover the years -999999 to +999999.
struct Instant {
    qint64 msecsSinceEpoch = 0; // milliseconds since 1970-01-01T00:00:00Z, rounded towards the past
    int microsecond = 0;        // 0 to 999: the microseconds after msecsSinceEpoch

    static Instant fromDateTime(const QDateTime &dateTime); // an invalid QDateTime gives the epoch
    QDateTime toDateTime() const;                           // UTC; the microseconds are dropped

    friend auto operator<=>(const Instant &, const Instant &) = default;
};

// Reads one of these forms, and nothing else (no white space around it):
//
//   date   [+|-]YYYY[YY]-MM-DD  or  [+|-]YYYY[YY]MMDD   (a year of four to six digits; both hyphens or none)
//   time   hh[[:]mm[[:]ss[(.|,)f...]]]                  (each colon on its own may be left out)
//   zone   Z | z | (+|-)hh[[:]mm]
//   text   date [ (T| ) time [[ ]zone] ]
//
// Years are astronomical: 0000 is 1 BC, -0001 is 2 BC, and -0000 is 0000. A time without a zone is read in
// the computer's local time zone, and a date alone is the start of that local day. A local time that occurs
// twice (clocks set back) gives the earlier instant; one that never occurs (clocks set forward) is read with
// the offset in force before the change, so it lands as far after the change as it lay after the last valid
// time.
//
// A field out of range is refused, never rolled over: month 00 or 13, day 00 or beyond the month's last,
// hour 24 unless the rest of the time is zero (24:00 is the end of the day, the next day's 00:00), minute
// or second 60 (there are no leap seconds here), zone hours beyond 23 or minutes beyond 59. Digits of the
// fraction past the microsecond are dropped, not rounded. A zone without a time is refused.
std::optional<Instant> parse(QStringView text);

// Writes the instant in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ, or SS.mmmuuuZ when the microseconds are not
// zero. Years 0000 to 9999 have four digits, years -9999 to -0001 a minus sign and four digits, and any
// other year a sign and six digits (+010000, -010000); an instant beyond the six digits is written with
// more of them, which parse() refuses.
QString format(const Instant &instant);

} // namespace iso8601
