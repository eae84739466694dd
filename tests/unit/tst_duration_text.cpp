// Time limits in the words of the texts that name them: the number from the limit, the unit and its form
// as Russian takes them after that number, in the case of the sentence.
#include "update/update_service.h"
#include "utils/duration_text.h"

#include <QTest>

using namespace std::chrono_literals;
using durationtext::Case;

// Checks durationtext::words row by row: words_data pairs a count of milliseconds and a
// grammatical case with an exact Russian text, and words() turns the count back into a duration
// and compares the whole string. The first five rows take their milliseconds from UpdateService
// constants, so changing one of those limits fails its row until the expected text is changed too.
// The other rows use literal values to cover number endings, the choice between seconds and
// minutes, fractions, zero and negative input.
Q_DECLARE_METATYPE(durationtext::Case)

class TestDurationText : public QObject {
    Q_OBJECT

private slots:
    void words_data() {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<Case>("grammaticalCase");
        QTest::addColumn<QString>("text");
        // The production limits give the words of the texts as they have always read.
        QTest::newRow("the manifest's limit: за 15 секунд")
            << qint64(UpdateService::kManifestTimeout.count()) << Case::Accusative << "15 секунд";
        QTest::newRow("the download's idle limit: данные 30 секунд")
            << qint64(UpdateService::kDownloadIdleTimeout.count()) << Case::Accusative << "30 секунд";
        QTest::newRow("the unpacking's limit: больше 3 минут")
            << qint64(UpdateService::kUnpackTimeout.count()) << Case::Genitive << "3 минут";
        QTest::newRow("the script's wait for the launcher: за 45 секунд")
            << qint64(UpdateService::kScriptLauncherExitTimeout.count()) << Case::Accusative << "45 секунд";
        QTest::newRow("the restart script's wait: за 10 минут")
            << qint64(UpdateService::kRestartTimeout.count()) << Case::Accusative << "10 минут";
        // The forms after other numbers.
        QTest::newRow("1 s") << qint64(1000) << Case::Accusative << "1 секунду";
        // The case changes the ending after the same number: 1000 ms is "1 секунду" in the
        // accusative but "1 секунды" in the genitive.
        QTest::newRow("1 s, genitive") << qint64(1000) << Case::Genitive << "1 секунды";
        QTest::newRow("2 s") << qint64(2000) << Case::Accusative << "2 секунды";
        // After 2 the genitive needs the plural, "2 секунд", where the accusative has "2 секунды".
        QTest::newRow("2 s, genitive") << qint64(2000) << Case::Genitive << "2 секунд";
        QTest::newRow("4 s") << qint64(4000) << Case::Accusative << "4 секунды";
        QTest::newRow("5 s") << qint64(5000) << Case::Accusative << "5 секунд";
        // 11, 12 and 14 do not follow their last digit: 11 gives "секунд", while 21 gives
        // "секунду".
        QTest::newRow("11 s") << qint64(11000) << Case::Accusative << "11 секунд";
        QTest::newRow("11 s, genitive") << qint64(11000) << Case::Genitive << "11 секунд";
        QTest::newRow("12 s") << qint64(12000) << Case::Accusative << "12 секунд";
        QTest::newRow("14 s") << qint64(14000) << Case::Accusative << "14 секунд";
        QTest::newRow("21 s") << qint64(21000) << Case::Accusative << "21 секунду";
        QTest::newRow("21 s, genitive") << qint64(21000) << Case::Genitive << "21 секунды";
        QTest::newRow("22 s") << qint64(22000) << Case::Accusative << "22 секунды";
        // The last two digits decide here: 111 ends in 11, so a rule looking at the final 1 alone
        // would wrongly give "секунду".
        QTest::newRow("111 s") << qint64(111000) << Case::Accusative << "111 секунд";
        // Minutes are used when the limit is a whole number of them: 90000 ms is a minute and a
        // half and stays in seconds, 60000 ms becomes "1 минуту".
        QTest::newRow("90 s stays in seconds") << qint64(90000) << Case::Accusative << "90 секунд";
        QTest::newRow("a minute") << qint64(60000) << Case::Accusative << "1 минуту";
        QTest::newRow("a minute, genitive") << qint64(60000) << Case::Genitive << "1 минуты";
        QTest::newRow("2 min") << qint64(120000) << Case::Accusative << "2 минуты";
        QTest::newRow("2 min, genitive") << qint64(120000) << Case::Genitive << "2 минут";
        // Minutes are the largest unit, so 3600000 ms reads as 60 minutes.
        QTest::newRow("an hour") << qint64(3600000) << Case::Accusative << "60 минут";
        // Fractions, as tests shorten the limits: "секунды" in either case.
        QTest::newRow("0.3 s") << qint64(300) << Case::Accusative << "0.3 секунды";
        QTest::newRow("1.5 s, genitive") << qint64(1500) << Case::Genitive << "1.5 секунды";
        QTest::newRow("a millisecond") << qint64(1) << Case::Genitive << "0.001 секунды";
        QTest::newRow("2.05 s") << qint64(2050) << Case::Accusative << "2.05 секунды";
        // Passing a minute does not change the unit when a fraction is left: 61500 ms stays "61.5
        // секунды".
        QTest::newRow("61.5 s") << qint64(61500) << Case::Accusative << "61.5 секунды";
        QTest::newRow("none") << qint64(0) << Case::Accusative << "0 секунд";
        // A limit below zero reads the same as zero: -5000 ms gives "0 секунд", with no minus
        // sign.
        QTest::newRow("negative") << qint64(-5000) << Case::Accusative << "0 секунд";
    }
    void words() {
        QFETCH(qint64, milliseconds);
        QFETCH(Case, grammaticalCase);
        QFETCH(QString, text);
        QCOMPARE(durationtext::words(std::chrono::milliseconds(milliseconds), grammaticalCase), text);
    }
};

QTEST_GUILESS_MAIN(TestDurationText)
#include "tst_duration_text.moc"
