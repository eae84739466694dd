// The Windows command line that starts the game client and the install script: any program and
// arguments (UTF-16 units, unpaired surrogates included) are either refused for a stated reason or
// quoted into a line that the reader of CommandLineToArgvW's rules splits back into exactly them.
//
// Input: UTF-16LE units; U+FFFF (never a character of a real text) separates the program from each
// argument.
#include "fuzz_support.h"
#include "platform/windows/command_line.h"

#include <string>
#include <vector>

using namespace veltrana::win32;

namespace {

QString show(const std::vector<std::u16string> &words) {
    QStringList shown;
    for (const auto &word : words)
        shown << QStringLiteral("«%1»").arg(QString::fromStdU16String(word));
    return shown.join(u' ');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::u16string> words(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0xFFFF)
            words.emplace_back();
        else
            words.back().push_back(unit);
    }
    const std::u16string &program = words.front();
    const std::vector<std::u16string> arguments(words.begin() + 1, words.end());

    const auto line = buildCommandLine(program, arguments);
    if (!line) {
        bool hasNul = false;
        for (const auto &word : words)
            hasNul = hasNul || word.find(u'\0') != std::u16string::npos;
        switch (line.error()) {
        case CommandLineError::EmptyProgram:
            FUZZ_CHECK(program.empty(), show(words));
            break;
        case CommandLineError::QuoteInProgram:
            FUZZ_CHECK(program.find(u'"') != std::u16string::npos, show(words));
            break;
        case CommandLineError::NulCharacter:
            FUZZ_CHECK(hasNul, show(words));
            break;
        case CommandLineError::TooLong: {
            // Quoted, the program takes its length and 2, an argument at most twice its length and 3.
            size_t most = program.size() + 2;
            for (const auto &argument : arguments)
                most += 2 * argument.size() + 3;
            FUZZ_CHECK(most >= kMaxCommandLineLength, show(words));
            break;
        }
        }
        return 0;
    }
    FUZZ_CHECK(!program.empty() && program.find(u'"') == std::u16string::npos, show(words));
    FUZZ_CHECK(line->size() + 1 <= kMaxCommandLineLength, show(words));
    FUZZ_CHECK(line->find(u'\0') == std::u16string::npos, show(words));

    const std::vector<std::u16string> read = splitCommandLine(*line);
    FUZZ_CHECK(read == words, show(words) + QStringLiteral(" → ") + QString::fromStdU16String(*line) +
                                  QStringLiteral(" → ") + show(read));

    // Each argument on its own reads back as one word after any program.
    for (const auto &argument : arguments) {
        const auto quoted = quoteArgument(argument);
        FUZZ_CHECK(quoted.has_value(), show({argument}));
        const std::vector<std::u16string> alone = splitCommandLine(u"p " + *quoted);
        FUZZ_CHECK(alone == (std::vector<std::u16string>{u"p", argument}), show({argument}));
    }
    return 0;
}
