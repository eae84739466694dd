// The one way the launcher writes a size: one decimal after a point, the unit picked by the power of 1024
// before the rounding, ties away from zero on the exact value.
#include "utils/byte_size.h"

#include <QTest>

#include <limits>

// Each row of the table is a separate run of text(), so a failure names the row and the others
// still run.
class TestByteSize : public QObject {
    Q_OBJECT

private slots:
    void text_data() {
        // The constants are qint64 because a row's value must have exactly its column's type; a
        // plain int literal would stop the test, hence the casts below.
        constexpr qint64 kKilo = 1024;
        constexpr qint64 kMega = kKilo * kKilo;
        constexpr qint64 kGiga = kMega * kKilo;
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Zero and everything below it give the same text, without a decimal; the least value has
        // no positive counterpart in qint64, so negating it would overflow.
        QTest::newRow("the least") << std::numeric_limits<qint64>::min() << "0 Б";
        QTest::newRow("negative") << qint64(-5) << "0 Б";
        QTest::newRow("zero") << qint64(0) << "0 Б";
        QTest::newRow("one") << qint64(1) << "1.0 Б";
        QTest::newRow("1023") << qint64(1023) << "1023.0 Б";
        QTest::newRow("1024") << kKilo << "1.0 КБ";
        QTest::newRow("1.0498 rounds down") << qint64(1075) << "1.0 КБ";
        // 1280 / 1024 is exactly 1.25; rounding ties to even would give 1.2.
        QTest::newRow("tie 1.25 rounds up") << qint64(1280) << "1.3 КБ";
        QTest::newRow("1536") << qint64(1536) << "1.5 КБ";
        QTest::newRow("tie 1.75 rounds up") << qint64(1792) << "1.8 КБ";
        QTest::newRow("1 000 000") << qint64(1000000) << "976.6 КБ";
        QTest::newRow("1048063") << qint64(1048063) << "1023.5 КБ";
        QTest::newRow("1048064, 1023.5") << qint64(1048064) << "1023.5 КБ";
        // 1048524 / 1024 is 1023.9492 and the next byte gives 1023.9502, so the text turns to
        // 1024.0 while the unit, already picked, stays.
        QTest::newRow("last below 1023.95") << qint64(1048524) << "1023.9 КБ";
        QTest::newRow("first at 1023.95") << qint64(1048525) << "1024.0 КБ";
        QTest::newRow("just under a megabyte") << kMega - 1 << "1024.0 КБ";
        QTest::newRow("a megabyte") << kMega << "1.0 МБ";
        // The product comes first: 3 / 2 alone would be 1 in integers.
        QTest::newRow("1.5 MiB") << kMega * 3 / 2 << "1.5 МБ";
        QTest::newRow("tie 2.25 rounds up") << kMega * 9 / 4 << "2.3 МБ";
        QTest::newRow("350 MiB") << kMega * 350 << "350.0 МБ";
        QTest::newRow("just under a gigabyte") << kGiga - 1 << "1024.0 МБ";
        QTest::newRow("a gigabyte") << kGiga << "1.0 ГБ";
        QTest::newRow("1.2 GiB") << qint64(1.2 * double(kGiga)) << "1.2 ГБ";
        QTest::newRow("2^40 stays in ГБ") << kGiga * kKilo << "1024.0 ГБ";
        QTest::newRow("2^60") << (qint64(1) << 60) << "1073741824.0 ГБ";
        // 2^63 - 1 over 2^30 falls just short of 8589934592 and rounds up to it.
        QTest::newRow("the largest") << std::numeric_limits<qint64>::max() << "8589934592.0 ГБ";
    }
    void text() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The local `text` hides the method's name, so the function under test is called by its
        // namespace.
        QCOMPARE(bytesize::text(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestByteSize)
#include "tst_byte_size.moc"
