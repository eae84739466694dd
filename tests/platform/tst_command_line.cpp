// The Windows command line rules, checked natively: what buildCommandLine writes, the reader
// (CommandLineToArgvW's rules) must give back word for word.

#include "command_line_cases.h"
#include "platform/windows/command_line.h"

#include <QStringList>
#include <QTest>

using namespace veltrana::win32;

namespace {

QStringList toList(const std::vector<std::u16string> &words) {
    QStringList list;
    for (const auto &word : words)
        list << QString::fromStdU16String(word);
    return list;
}

QString show(const std::u16string &text) {
    QString shown;
    for (QChar c : QString::fromStdU16String(text))
        shown += c.isPrint() ? QString(c) : QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return shown;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // The reader itself, against command lines whose reading is known; without this a fault shared by
    // the writer and the reader would go unseen.
    void readerSplitsKnownLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        for (const auto &c : cases::kSplitCases)
            QTest::newRow(qPrintable(show(c.line))) << QString::fromStdU16String(c.line) << toList(c.words);
    }
    void readerSplitsKnownLines() {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QCOMPARE(toList(splitCommandLine(line.toStdU16String())), words);
    }

    void hostileArgumentsReadBackExactly_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const auto &hostile = cases::kHostileArguments;
        // Each value alone, as the last word (where a trailing backslash meets the closing quote)...
        for (std::size_t i = 0; i < hostile.size(); ++i) {
            const auto &program = cases::kPrograms[i % cases::kPrograms.size()];
            QTest::newRow(qPrintable(QStringLiteral("alone: ") + show(hostile[i])))
                << QString::fromStdU16String(program) << toList({hostile[i]});
        }
        // ...and all of them in one line, in both orders, so each value also has neighbours.
        QTest::newRow("all") << QString::fromStdU16String(cases::kPrograms[0]) << toList(hostile);
        auto reversed = hostile;
        std::reverse(reversed.begin(), reversed.end());
        QTest::newRow("all reversed") << QString::fromStdU16String(cases::kPrograms[1]) << toList(reversed);
        QTest::newRow("no arguments") << QString::fromStdU16String(cases::kPrograms[2]) << QStringList();
    }
    void hostileArgumentsReadBackExactly() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        std::vector<std::u16string> args;
        for (const QString &argument : arguments)
            args.push_back(argument.toStdU16String());

        const auto line = buildCommandLine(program.toStdU16String(), args);
        QVERIFY(line.has_value());
        QCOMPARE(toList(splitCommandLine(*line)), QStringList{program} + arguments);
    }

    // Arguments without blanks or quotes stay bare: a client that reads its raw command line sees them as
    // they were given.
    void plainArgumentsStayBare() {
        const std::vector<std::u16string> args = {u"-server=10.0.0.5", u"-port=7777", u"-token=a.b_c-d",
                                                  u"C:\\Games\\x\\"};
        const auto line = buildCommandLine(u"C:\\Games\\Kestrune.exe", args);
        QVERIFY(line.has_value());
        QCOMPARE(QString::fromStdU16String(*line),
                 QStringLiteral("\"C:\\Games\\Kestrune.exe\" -server=10.0.0.5 -port=7777 -token=a.b_c-d "
                                "C:\\Games\\x\\"));
    }

    void refusesWhatCannotBeWritten_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        const auto nul = QString(QChar(u'\0'));
        QTest::newRow("empty program")
            << QString() << QStringList{QStringLiteral("a")} << int(CommandLineError::EmptyProgram);
        QTest::newRow("quote in program")
            << QStringLiteral("C:\\a\"b.exe") << QStringList() << int(CommandLineError::QuoteInProgram);
        QTest::newRow("NUL in program")
            << (QStringLiteral("C:\\a.exe") + nul) << QStringList() << int(CommandLineError::NulCharacter);
        QTest::newRow("NUL in an argument")
            << QStringLiteral("p.exe")
            << QStringList{QStringLiteral("ok"), QStringLiteral("-token=abc") + nul + QStringLiteral("def")}
            << int(CommandLineError::NulCharacter);
        QTest::newRow("NUL as a whole argument")
            << QStringLiteral("p.exe") << QStringList{nul} << int(CommandLineError::NulCharacter);
    }
    void refusesWhatCannotBeWritten() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        std::vector<std::u16string> args;
        for (const QString &argument : arguments)
            args.push_back(argument.toStdU16String());
        const auto line = buildCommandLine(program.toStdU16String(), args);
        QVERIFY(!line.has_value());
        QCOMPARE(int(line.error()), error);
    }

    // CreateProcessW takes at most 32767 characters with the terminating NUL.
    void longestAcceptedLine() {
        const std::u16string program = u"p";                        // written as "p": three characters
        const std::size_t room = kMaxCommandLineLength - 1 - 3 - 1; // NUL, program, one blank
        const std::vector<std::u16string> fits = {std::u16string(room, u'x')};
        const auto accepted = buildCommandLine(program, fits);
        QVERIFY(accepted.has_value());
        QCOMPARE(accepted->size(), kMaxCommandLineLength - 1);

        const std::vector<std::u16string> tooLong = {std::u16string(room + 1, u'x')};
        const auto refused = buildCommandLine(program, tooLong);
        QVERIFY(!refused.has_value());
        QCOMPARE(refused.error(), CommandLineError::TooLong);
    }
};

QTEST_APPLESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
