/*
 * Checks reading ISO 8601 text into an Instant and writing one back as UTC text. The expected
 * instants are built by Qt's own QDate and QDateTime through isoDate(), utc() and instant(), so
 * they do not depend on the parser being tested. The local zone is state of the whole process:
 * init() puts it back to UTC before each test function and data row, and a test that needs another
 * zone sets it first thing in its body. The zone found at the start is restored at the end.
 * Expected local times also depend on the time zone data installed on the computer.
 */
#include "utils/iso8601.h"

#include <QTest>

#include <ctime>

using iso8601::Instant;

namespace iso8601 {
// Raw numbers on failure, so that a fault in format() cannot hide one in parse().
char *toString(const Instant &instant) {
    // QCOMPARE releases this text with delete[], hence a qstrdup() copy and not a pointer into the
    // temporary QByteArray. The function sits in Instant's namespace so that QTest finds it by
    // argument-dependent lookup.
    return qstrdup(QByteArray::number(instant.msecsSinceEpoch) + " ms + " +
                   QByteArray::number(instant.microsecond) + " us");
}
} // namespace iso8601

namespace {

// Changes the zone for the whole process. Setting the variable alone is not enough: the C library
// may go on using the rules it has already loaded until tzset() reads TZ again.
void setLocalZone(const QByteArray &zone) {
    qputenv("TZ", zone);
    tzset();
}

// A date with astronomical year numbering (0 is 1 BC), built by QDate, which has no year 0.
QDate isoDate(int year, int month, int day) {
    // Shifts only years up to 0: year 0 becomes QDate's -1 and year -1 becomes -2, while 2025
    // stays 2025. Without the shift year 0 would give an invalid date.
    return QDate(year > 0 ? year : year - 1, month, day);
}

QDateTime utc(QDate date, QTime time = QTime(0, 0)) {
    return QDateTime(date, time, Qt::UTC);
}

// The microsecond is what is left inside the millisecond and counts forward even before 1970. One
// microsecond before the epoch is therefore -1 ms + 999 us, not 0 ms - 1 us.
Instant instant(const QDateTime &dateTime, int microsecond = 0) {
    return Instant{dateTime.toMSecsSinceEpoch(), microsecond};
}

} // namespace

class TestIso8601 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_savedZone = qgetenv("TZ"); }
    // QTest calls this before every data row too, so a zone left behind by one test, even one that
    // failed halfway, does not reach the next.
    void init() { setLocalZone("UTC"); }
    void cleanupTestCase() {
        // A null value means that TZ was not set at all. Writing it back as an empty string would
        // be a different setting, since the C library takes the system's zone only when TZ is
        // absent.
        if (m_savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_savedZone);
        tzset();
    }

    void readsEveryAcceptedForm_data();
    void readsEveryAcceptedForm();
    void refusesOtherTexts_data();
    void refusesOtherTexts();
    void readsLocalTimeInTheComputersZone_data();
    void readsLocalTimeInTheComputersZone();
    void writesUtcAndReadsItBack_data();
    void writesUtcAndReadsItBack();
    void writeThenReadKeepsEveryInstant();
    void savingLocalTimeWritesItsUtcTime();

private:
    // Filled once by initTestCase(), before init() overwrites TZ for the first time; null if the
    // variable was not set.
    QByteArray m_savedZone;
};

// Read at UTC+3 throughout, so a text without a zone lands three hours before the same text with "Z".
void TestIso8601::readsEveryAcceptedForm_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // Holds only the fourth to sixth fraction digits. The first three are the milliseconds of
    // `expected`, as QDateTime keeps nothing finer.
    QTest::addColumn<int>("microsecond");

    const QDate day = isoDate(2025, 7, 1);
    const QDateTime at0930 = utc(day, QTime(9, 30));
    QTest::newRow("extended, milliseconds") << "2025-07-01T09:30:00.000Z" << at0930 << 0;
    QTest::newRow("extended, seconds") << "2025-07-01T09:30:00Z" << at0930 << 0;
    QTest::newRow("extended, minutes") << "2025-07-01T09:30Z" << at0930 << 0;
    QTest::newRow("hours only") << "2025-07-01T09Z" << utc(day, QTime(9, 0)) << 0;
    QTest::newRow("basic") << "20250701T093000Z" << at0930 << 0;
    QTest::newRow("basic time, minutes") << "2025-07-01T0930Z" << at0930 << 0;
    // The two time separators are independent of each other: 09:3015 has the first and lacks the
    // second, and still reads as 09:30:15.
    QTest::newRow("one colon of two") << "2025-07-01T09:3015z" << utc(day, QTime(9, 30, 15)) << 0;
    QTest::newRow("space instead of T") << "2025-07-01 09:30Z" << at0930 << 0;
    QTest::newRow("space before Z") << "2025-07-01T09:30:00 Z" << at0930 << 0;
    QTest::newRow("lower-case z") << "2025-07-01T09:30z" << at0930 << 0;
    QTest::newRow("comma fraction") << "2025-07-01T09:30:15,5Z" << utc(day, QTime(9, 30, 15, 500)) << 0;
    QTest::newRow("microseconds") << "2025-07-01T09:30:15.123456Z" << utc(day, QTime(9, 30, 15, 123)) << 456;
    // .2345678 splits into 234 ms and 567 us, and the eighth-millionth digit 8 is cut off, not
    // rounded to 568.
    QTest::newRow("7 fraction digits dropped")
        << "2025-07-01T09:30:01.2345678Z" << utc(day, QTime(9, 30, 1, 234)) << 567;
    // Rounding here would carry through the seconds and give 09:30:16.000; cutting keeps the
    // instant within the second that was written.
    QTest::newRow("no rounding up") << "2025-07-01T09:30:15.99999999Z" << utc(day, QTime(9, 30, 15, 999))
                                    << 999;
    // Fraction digits count from the left, so .1 is 100 ms and not 1 ms.
    QTest::newRow("one fraction digit") << "2025-07-01T09:30:15.1Z" << utc(day, QTime(9, 30, 15, 100)) << 0;

    QTest::newRow("offset hh:mm") << "2025-07-01T12:30:00+03:00" << at0930 << 0;
    QTest::newRow("offset hhmm") << "2025-07-01T12:30:00+0300" << at0930 << 0;
    QTest::newRow("offset hh") << "2025-07-01T12:30+03" << at0930 << 0;
    // The offset is subtracted with its sign, minutes included: 04:00 - (-05:30) = 09:30.
    QTest::newRow("negative offset") << "2025-07-01T04:00:00-05:30" << at0930 << 0;
    QTest::newRow("space before offset") << "2025-07-01T12:30 +03:00" << at0930 << 0;
    QTest::newRow("minus zero offset") << "2025-07-01T09:30-00:00" << at0930 << 0;
    // 00:30 less three hours is 21:30 on the day before, here also in the month before.
    QTest::newRow("offset into previous day")
        << "2025-07-01T00:30:00+03:00" << utc(isoDate(2025, 6, 30), QTime(21, 30)) << 0;

    QTest::newRow("local time") << "2025-07-01T12:00:00" << utc(day, QTime(9, 0)) << 0;
    QTest::newRow("local time, space") << "2025-07-01 12:00" << utc(day, QTime(9, 0)) << 0;
    QTest::newRow("local fraction") << "2025-07-01T12:00:00.000001" << utc(day, QTime(9, 0)) << 1;
    // A date alone means local midnight, not UTC midnight: 00:00 in Moscow is 21:00 UTC on June
    // 30.
    QTest::newRow("date alone") << "2025-07-01" << utc(isoDate(2025, 6, 30), QTime(21, 0)) << 0;
    QTest::newRow("basic date alone") << "20250701" << utc(isoDate(2025, 6, 30), QTime(21, 0)) << 0;

    // Hour 24 is read only as the very end of a day, and here it carries through day, month and
    // year. The refused rows show that 24:01 or 24:00:00.5 is not read.
    QTest::newRow("24:00 is the next day") << "2025-12-31T24:00:00Z" << utc(isoDate(2026, 1, 1)) << 0;
    QTest::newRow("24:00:00.000") << "2025-07-01T24:00:00.000Z" << utc(isoDate(2025, 7, 2)) << 0;
    QTest::newRow("leap day") << "2024-02-29T00:00Z" << utc(isoDate(2024, 2, 29)) << 0;
    QTest::newRow("leap day of 2000") << "2000-02-29T00:00Z" << utc(isoDate(2000, 2, 29)) << 0;
    QTest::newRow("before 1970") << "1969-12-31T23:59:59.999999Z"
                                 << utc(isoDate(1969, 12, 31), QTime(23, 59, 59, 999)) << 999;

    QTest::newRow("plus sign") << "+2025-07-01T09:30Z" << at0930 << 0;
    QTest::newRow("six digits") << "+002025-07-01T09:30Z" << at0930 << 0;
    // Without hyphens the year's width follows from the total number of digits: 0123450101 has
    // ten, of which the last four are month and day and the first six the year. With hyphens a
    // five-digit year is read as well.
    QTest::newRow("year 12345") << "012345-01-01T00:00Z" << utc(isoDate(12345, 1, 1)) << 0;
    QTest::newRow("year 12345, basic") << "0123450101T00Z" << utc(isoDate(12345, 1, 1)) << 0;
    QTest::newRow("year 10000, five digits") << "10000-01-01T00Z" << utc(isoDate(10000, 1, 1)) << 0;
    QTest::newRow("minus zero is year 0") << "-0000-01-01T00Z" << utc(isoDate(0, 1, 1)) << 0;
    // Year 0 divides by 400, so the Gregorian leap rule carried backwards gives it a February 29.
    QTest::newRow("year 0 is leap") << "0000-02-29T00:00Z" << utc(isoDate(0, 2, 29)) << 0;
    QTest::newRow("year -1") << "-0001-12-31T23:59:59Z" << utc(isoDate(-1, 12, 31), QTime(23, 59, 59)) << 0;
    QTest::newRow("year -1, six digits") << "-000001-01-01T00:00Z" << utc(isoDate(-1, 1, 1)) << 0;
    QTest::newRow("last year") << "+999999-12-31T23:59:59.999999Z"
                               << utc(isoDate(999999, 12, 31), QTime(23, 59, 59, 999)) << 999;
    QTest::newRow("first year") << "-999999-01-01T00:00Z" << utc(isoDate(-999999, 1, 1)) << 0;
}

void TestIso8601::readsEveryAcceptedForm() {
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    QFETCH(int, microsecond);
    // Set after init() has chosen UTC. A zone other than UTC is what shows a text with "Z" wrongly
    // read as local time, or a local one wrongly read as UTC.
    setLocalZone("Europe/Moscow");

    const auto parsed = iso8601::parse(text);
    // QVERIFY leaves the function on failure, so the dereference below is reached only with a
    // value.
    QVERIFY(parsed);
    QCOMPARE(*parsed, instant(expected, microsecond));
}

void TestIso8601::refusesOtherTexts_data() {
    QTest::addColumn<QString>("text");

    // Puts the text itself into the row's name, so that a failure report shows which spelling was
    // accepted without a separate name for each.
    const auto refuse = [](const char *kind, std::initializer_list<const char *> texts) {
        for (const char *text : texts)
            QTest::addRow("%s: \"%s\"", kind, text) << QString::fromLatin1(text);
    };
    refuse("not a date", {"", "tomorrow", "2025-07-01Tnoon", "2025-07-01T09:30:00UTC"});
    refuse("month or day", {"2025-13-01", "2025-00-10", "2025-01-32", "2025-01-00", "2025-04-31"});
    // 1900 divides by 100 but not by 400, and year -1 does not divide by 4, so neither has a
    // February 29.
    refuse("leap day", {"2025-02-29", "1900-02-29", "-0001-02-29"});
    refuse("hour", {"2025-07-01T25:00", "2025-07-01T24:01", "2025-07-01T24:00:01", "2025-07-01T24:00:00.5"});
    // A leap second, 23:59:60, is refused like any other second 60 and is not moved to the next
    // minute.
    refuse("minute or second", {"2025-07-01T12:60", "2025-07-01T12:30:60", "2025-07-01T23:59:60Z"});
    // Seven digits would leave three for the year and eleven would leave seven; neither is a width
    // that is read.
    refuse("width",
           {"025-07-01", "1234567-01-01", "2501", "2025-7-1", "2025-07-1", "1230701", "12345670101"});
    // The date has both hyphens or neither; unlike the colons of the time, they cannot be mixed.
    refuse("hyphens", {"2025-0701", "202507-01T00Z", "2025--07-01"});
    refuse("sign or space", {"++2025-07-01", "+-2025-07-01", " 2025-07-01", "2025-07-01 "});
    // The lower-case "t" is refused although a lower-case "z" is read. Hours and minutes need two
    // digits each, and a colon must have digits after it.
    refuse("time", {"2025-07-01T", "2025-07-01t09:30Z", "2025-07-01T9", "2025-07-01T09:3",
                    "2025-07-01T09:", "2025-07-01T09:30:", "2025-07-01T09:30:00:00"});
    // A fraction belongs to seconds only, so half an hour written as T09.5 or half a minute as
    // T09:30.5 is refused, and so is a separator with no digit after it.
    refuse("fraction",
           {"2025-07-01T09:30:00.", "2025-07-01T09:30:00,Z", "2025-07-01T09.5", "2025-07-01T09:30.5"});
    // A zone needs a time before it, even a bare "Z". An offset has two or four digits, and hour
    // 24 or minute 60 is out of range.
    refuse("zone", {"2025-07-01Z", "2025-07-01+03:00", "2025-07-01T09:30+3", "2025-07-01T09:30+03:",
                    "2025-07-01T09:30+031", "2025-07-01T09:30+24:00", "2025-07-01T09:30+03:60"});
    refuse("after the zone",
           {"2025-07-01T09:30  Z", "2025-07-01T09:30Z ", "2025-07-01T09:30ZZ", "2025-07-01T09:30:00Zjunk"});
}

void TestIso8601::refusesOtherTexts() {
    QFETCH(QString, text);
    const auto parsed = iso8601::parse(text);
    // The message may be worked out even when the check passes, and then `parsed` is empty; the
    // condition keeps format() from dereferencing it.
    QVERIFY2(!parsed, parsed ? qPrintable(iso8601::format(*parsed)) : "");
}

void TestIso8601::readsLocalTimeInTheComputersZone_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("UTC") << QByteArray("UTC") << "2025-07-01T12:00" << utc(isoDate(2025, 7, 1), QTime(12, 0));
    QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << "2025-07-01T15:00"
                            << utc(isoDate(2025, 7, 1), QTime(12, 0));
    // Moscow kept UTC+4 in the summer of 2010 and UTC+3 in 2025, so the offset must come from the
    // date in the text and not from today's rules.
    QTest::newRow("Moscow, 2010 summer time")
        << QByteArray("Europe/Moscow") << "2010-07-01T12:00" << utc(isoDate(2010, 7, 1), QTime(8, 0));

    const QByteArray newYork("America/New_York");
    QTest::newRow("New York, winter")
        << newYork << "2025-01-15T12:00" << utc(isoDate(2025, 1, 15), QTime(17, 0));
    QTest::newRow("New York, summer")
        << newYork << "2025-07-15T12:00" << utc(isoDate(2025, 7, 15), QTime(16, 0));

    // 2025-03-09: at 02:00 EST the clocks go to 03:00 EDT (07:00 UTC).
    const QDate spring = isoDate(2025, 3, 9);
    QTest::newRow("before the gap") << newYork << "2025-03-09T01:59:59.999"
                                    << utc(spring, QTime(6, 59, 59, 999));
    // 02:30 did not exist on that day. Taken with the EST offset of before the change it is 02:30
    // + 5 h = 07:30 UTC, which the clocks showed as 03:30 EDT.
    QTest::newRow("in the gap, as standard time")
        << newYork << "2025-03-09T02:30" << utc(spring, QTime(7, 30));
    // This text and the 03:00 of the next row give the same instant, so the wall time that was
    // written cannot be recovered from an Instant.
    QTest::newRow("gap start") << newYork << "2025-03-09T02:00" << utc(spring, QTime(7, 0));
    QTest::newRow("after the gap") << newYork << "2025-03-09T03:00" << utc(spring, QTime(7, 0));

    // 2025-11-02: at 02:00 EDT the clocks go back to 01:00 EST (06:00 UTC); 01:00 to 01:59 happen twice.
    const QDate autumn = isoDate(2025, 11, 2);
    QTest::newRow("before the fold") << newYork << "2025-11-02T00:59" << utc(autumn, QTime(4, 59));
    // The first 01:30 is in EDT, 01:30 + 4 h = 05:30 UTC; the second, in EST, would be 06:30.
    QTest::newRow("in the fold, the earlier") << newYork << "2025-11-02T01:30" << utc(autumn, QTime(5, 30));
    QTest::newRow("after the fold") << newYork << "2025-11-02T02:00" << utc(autumn, QTime(7, 0));
    // Midnight comes before the change, so it takes that morning's EDT offset of four hours and
    // not the five hours in force for the rest of the day.
    QTest::newRow("date alone on a change day") << newYork << "2025-11-02" << utc(autumn, QTime(4, 0));

    // East of Greenwich the same rules: Berlin goes 02:00 CET -> 03:00 CEST and 03:00 CEST -> 02:00 CET.
    const QByteArray berlin("Europe/Berlin");
    QTest::newRow("Berlin, in the gap")
        << berlin << "2025-03-30T02:30" << utc(isoDate(2025, 3, 30), QTime(1, 30));
    QTest::newRow("Berlin, in the fold")
        << berlin << "2025-10-26T02:30" << utc(isoDate(2025, 10, 26), QTime(0, 30));

    // Clocks set back with no change between standard and summer time: both offsets standard (Moscow 2014,
    // London 1971, Tehran, Novosibirsk), both summer time (London's double summer time going back to summer
    // time, Kyiv from Moscow's summer time to its own), or local mean time to standard time by a few
    // minutes (Apia). The repeated wall time is still the earlier instant; New York's fold above, from
    // summer to standard time, is the control.
    const QByteArray moscow("Europe/Moscow");
    const QByteArray london("Europe/London");
    const QByteArray novosibirsk("Asia/Novosibirsk");
    // 2014-10-26: at 02:00 MSK (UTC+4) the clocks go back to 01:00 MSK (UTC+3), 22:00 UTC.
    QTest::newRow("Moscow 2014, before the fold")
        << moscow << "2014-10-26T00:59:59" << utc(isoDate(2014, 10, 25), QTime(20, 59, 59));
    // With the earlier offset, 01:20:50 - 4 h = 21:20:50 UTC; the later reading, with UTC+3, would
    // be 22:20:50.
    QTest::newRow("Moscow 2014, in the fold")
        << moscow << "2014-10-26T01:20:50" << utc(isoDate(2014, 10, 25), QTime(21, 20, 50));
    QTest::newRow("Moscow 2014, after the fold")
        << moscow << "2014-10-26T02:00" << utc(isoDate(2014, 10, 25), QTime(23, 0));
    // Double summer time is UTC+2, so 02:30 is first met at 00:30 UTC and again an hour later.
    QTest::newRow("London 1941, double summer to summer time")
        << london << "1941-08-10T02:30" << utc(isoDate(1941, 8, 10), QTime(0, 30));
    QTest::newRow("London 1947, double summer to summer time")
        << london << "1947-08-10T02:30" << utc(isoDate(1947, 8, 10), QTime(0, 30));
    QTest::newRow("London 1971, standard UTC+1 to GMT")
        << london << "1971-10-31T02:30" << utc(isoDate(1971, 10, 31), QTime(1, 30));
    // This fold is only half an hour wide: the earlier 23:45 is 19:45 UTC and the later one 20:15.
    QTest::newRow("Tehran 1978, +04:00 to +03:30")
        << QByteArray("Asia/Tehran") << "1978-11-10T23:45" << utc(isoDate(1978, 11, 10), QTime(19, 45));
    // The offset before the change is -11:26:56, and 23:58:28 + 11:26:56 passes midnight to
    // 11:25:24. The fold lasts 3 min 4 s, so a search in steps of whole minutes or hours could
    // miss it.
    QTest::newRow("Apia 1911, mean time to -11:30")
        << QByteArray("Pacific/Apia") << "1910-12-31T23:58:28" << utc(isoDate(1911, 1, 1), QTime(11, 25, 24));
    QTest::newRow("Kyiv 1990, Moscow summer time to its own")
        << QByteArray("Europe/Kyiv") << "1990-07-01T01:30" << utc(isoDate(1990, 6, 30), QTime(21, 30));
    QTest::newRow("Novosibirsk 2014, +07 to +06")
        << novosibirsk << "2014-10-26T01:30" << utc(isoDate(2014, 10, 25), QTime(18, 30));

    // Clocks set forward the same way: a skipped time still takes the offset before the change.
    QTest::newRow("Moscow 2011, in the gap, standard +03 to +04")
        << moscow << "2011-03-27T02:30" << utc(isoDate(2011, 3, 26), QTime(23, 30));
    QTest::newRow("Novosibirsk 2016, in the gap, +06 to +07")
        << novosibirsk << "2016-07-24T02:30" << utc(isoDate(2016, 7, 23), QTime(20, 30));
    // A whole day is missing here. Noon + 10 h is 22:00 UTC, which on the new side of the change,
    // at UTC+14, is noon on December 31.
    QTest::newRow("Apia 2011, in the skipped day, as -10:00")
        << QByteArray("Pacific/Apia") << "2011-12-30T12:00" << utc(isoDate(2011, 12, 30), QTime(22, 0));

    // TZ naming the zone's file, and a POSIX rule whose sign is the opposite of an ISO offset's: read as the
    // C library reads them (Qt's time zones know neither by that name).
    QTest::newRow("zone given as a file") << QByteArray("/usr/share/zoneinfo/Asia/Tokyo")
                                          << "2025-07-01T21:00" << utc(isoDate(2025, 7, 1), QTime(12, 0));
    // In a POSIX rule "UTC-3" lies east of Greenwich, so 15:00 is 12:00 UTC; read with the ISO
    // sign it would come out as 18:00.
    QTest::newRow("POSIX rule, three hours east") << QByteArray("UTC-3") << "2031-05-06T15:00"
                                                  << utc(isoDate(2031, 5, 6), QTime(12, 0));

    // July still gets the summer offset of four hours, so the yearly rule has to carry on past the
    // last change listed in the zone's data.
    QTest::newRow("far future keeps the rules")
        << newYork << "+012345-07-01T12:00" << utc(isoDate(12345, 7, 1), QTime(16, 0));
    // Before standard time the offset is New York's local mean time, -4:56:02, so an offset has to
    // keep its seconds.
    QTest::newRow("before time zones, local mean time")
        << newYork << "1800-07-01T12:00" << utc(isoDate(1800, 7, 1), QTime(16, 56, 2));
}

void TestIso8601::readsLocalTimeInTheComputersZone() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    setLocalZone(zone);

    const auto parsed = iso8601::parse(text);
    QVERIFY(parsed);
    QCOMPARE(*parsed, instant(expected, 0));
}

// Written in UTC whatever the local zone, and read back to the same instant.
void TestIso8601::writesUtcAndReadsItBack_data() {
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<int>("microsecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole seconds") << utc(isoDate(2025, 7, 1), QTime(9, 30)) << 0
                                   << "2025-07-01T09:30:00.000Z";
    QTest::newRow("milliseconds") << utc(isoDate(2025, 7, 1), QTime(9, 30, 5, 7)) << 0
                                  << "2025-07-01T09:30:05.007Z";
    // The fraction has six digits once the microsecond is not 0, with both parts padded: 7 ms and
    // 40 us give .007040. Otherwise three digits are written, even for a whole second.
    QTest::newRow("microseconds") << utc(isoDate(2025, 7, 1), QTime(9, 30, 5, 7)) << 40
                                  << "2025-07-01T09:30:05.007040Z";
    QTest::newRow("microseconds only") << utc(isoDate(2025, 7, 1)) << 1 << "2025-07-01T00:00:00.000001Z";
    QTest::newRow("epoch") << utc(isoDate(1970, 1, 1)) << 0 << "1970-01-01T00:00:00.000Z";
    QTest::newRow("just before 1970")
        << utc(isoDate(1969, 12, 31), QTime(23, 59, 59, 999)) << 999 << "1969-12-31T23:59:59.999999Z";
    QTest::newRow("last four-digit year")
        << utc(isoDate(9999, 12, 31), QTime(23, 59, 59, 999)) << 0 << "9999-12-31T23:59:59.999Z";
    // From year 10000 on the year gets a sign and six digits. Negative years have their sign from
    // -1 on but keep four digits down to -9999.
    QTest::newRow("year 10000") << utc(isoDate(10000, 1, 1)) << 0 << "+010000-01-01T00:00:00.000Z";
    QTest::newRow("last year") << utc(isoDate(999999, 12, 31), QTime(23, 59, 59, 999)) << 999
                               << "+999999-12-31T23:59:59.999999Z";
    QTest::newRow("year 1") << utc(isoDate(1, 1, 1)) << 0 << "0001-01-01T00:00:00.000Z";
    QTest::newRow("year 0") << utc(isoDate(0, 12, 31)) << 0 << "0000-12-31T00:00:00.000Z";
    QTest::newRow("year -1") << utc(isoDate(-1, 3, 1), QTime(12, 0)) << 0 << "-0001-03-01T12:00:00.000Z";
    QTest::newRow("year -9999") << utc(isoDate(-9999, 1, 1)) << 0 << "-9999-01-01T00:00:00.000Z";
    QTest::newRow("year -10000") << utc(isoDate(-10000, 12, 31), QTime(23, 59, 59, 1)) << 2
                                 << "-010000-12-31T23:59:59.001002Z";
    QTest::newRow("first year") << utc(isoDate(-999999, 1, 1)) << 0 << "-999999-01-01T00:00:00.000Z";
}

void TestIso8601::writesUtcAndReadsItBack() {
    QFETCH(QDateTime, dateTime);
    QFETCH(int, microsecond);
    QFETCH(QString, text);
    // With a local zone away from UTC, local time written by mistake would differ from the
    // expected text by hours.
    setLocalZone("America/New_York");

    const Instant value = instant(dateTime, microsecond);
    QCOMPARE(iso8601::format(value), text);
    QCOMPARE(iso8601::parse(text), std::optional(value));
}

// A sweep over the whole range of years, with a stride that visits every time of day, month end and leap
// rule.
void TestIso8601::writeThenReadKeepsEveryInstant() {
    setLocalZone("Europe/Moscow");
    const qint64 first = utc(isoDate(-999999, 1, 1)).toMSecsSinceEpoch();
    const qint64 last = utc(isoDate(999999, 12, 31), QTime(23, 59, 59, 999)).toMSecsSinceEpoch();
    // Roughly a century in milliseconds, as the range spans almost two million years. The loop
    // adds up to 7,918 ms more per step, so that the time of day drifts; these additions come to
    // less than a day in all and hardly change the number of steps.
    const qint64 stride = (last - first) / 20'011;
    int checked = 0;
    for (qint64 msecs = first; msecs <= last; msecs += stride + checked % 7'919) {
        // The microsecond runs through 0 to 999 over and over, so the short form with three
        // fraction digits turns up once in a thousand steps.
        const Instant value{msecs, checked % 1000};
        const QString text = iso8601::format(value);
        const auto back = iso8601::parse(text);
        if (!back || *back != value)
            QFAIL(qPrintable(
                QStringLiteral("%1 ms + %2 us was written as %3").arg(msecs).arg(checked % 1000).arg(text)));
        ++checked;
    }
    // Guards the sweep itself: with wrong bounds the loop could end early, or not run at all, and
    // the test would pass having checked nothing.
    QVERIFY(checked > 20'000);
}

void TestIso8601::savingLocalTimeWritesItsUtcTime() {
    setLocalZone("Europe/Moscow");
    // Built only after the zone is set, since Qt::LocalTime is resolved with the process's zone:
    // 15:00 in Moscow is 12:00 UTC.
    const QDateTime local(QDate(2025, 7, 1), QTime(15, 0), Qt::LocalTime);
    QCOMPARE(iso8601::format(Instant::fromDateTime(local)), QStringLiteral("2025-07-01T12:00:00.000Z"));

    const auto read = iso8601::parse(u"2025-07-01T15:00:00");
    QVERIFY(read);
    QCOMPARE(iso8601::format(*read), QStringLiteral("2025-07-01T12:00:00.000Z"));
    // QDateTime compares instants and not how they are expressed, so this holds whether
    // toDateTime() answers in local time or in UTC.
    QCOMPARE(read->toDateTime(), local);
}

QTEST_GUILESS_MAIN(TestIso8601)
#include "tst_iso8601.moc"
