/*
 * Builds one Windows command line from a program and its arguments, and splits such a line back
 * into words. The first word is read without a backslash rule and the others with one, so
 * quoteProgram and quoteArgument are separate, and buildCommandLine joins their results and stops
 * at the first error. splitCommandLine applies the same two rules in reverse. No state is kept
 * between calls.
 */
#include "platform/windows/command_line.h"

#include <algorithm>

namespace veltrana::win32 {

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// An empty argument needs quotes because it would otherwise vanish between two blanks. Line feed
// and vertical tab are quoted too, although splitCommandLine ends a word only at a blank or tab.
bool needsQuotes(std::u16string_view argument) {
    return argument.empty() || argument.find_first_of(u" \t\n\v\"") != std::u16string_view::npos;
}

} // namespace

std::expected<std::u16string, CommandLineError> quoteProgram(std::u16string_view program) {
    if (program.empty())
        return std::unexpected(CommandLineError::EmptyProgram);
    if (program.find(u'\0') != std::u16string_view::npos)
        return std::unexpected(CommandLineError::NulCharacter);
    // The first word has no escape for a quote, so one inside the path would end the word early.
    if (program.find(u'"') != std::u16string_view::npos)
        return std::unexpected(CommandLineError::QuoteInProgram);
    std::u16string quoted;
    quoted.reserve(program.size() + 2);
    quoted += u'"';
    quoted += program;
    quoted += u'"';
    return quoted;
}

std::expected<std::u16string, CommandLineError> quoteArgument(std::u16string_view argument) {
    if (argument.find(u'\0') != std::u16string_view::npos)
        return std::unexpected(CommandLineError::NulCharacter);
    if (!needsQuotes(argument))
        return std::u16string(argument);

    std::u16string quoted;
    quoted.reserve(argument.size() + 8);
    quoted += u'"';
    // Backslashes are held back until the next character shows whether they must be doubled. For
    // a\"b the one held backslash becomes 2*1+1 = 3 before the quote, giving "a\\\"b".
    std::size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // 2n+1 backslashes before a quote read back as n backslashes and a literal quote.
            quoted.append(backslashes * 2 + 1, u'\\');
        } else {
            quoted.append(backslashes, u'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // The closing quote must not be escaped by the argument's own trailing backslashes.
    quoted.append(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}

std::expected<std::u16string, CommandLineError> buildCommandLine(std::u16string_view program,
                                                                 std::span<const std::u16string> arguments) {
    auto line = quoteProgram(program);
    if (!line)
        return line;
    for (const std::u16string &argument : arguments) {
        auto quoted = quoteArgument(argument);
        if (!quoted)
            return quoted;
        *line += u' ';
        *line += *quoted;
    }
    // The limit includes the terminating NUL, which size() leaves out, so 32766 characters is the
    // longest line that passes.
    if (line->size() >= kMaxCommandLineLength)
        return std::unexpected(CommandLineError::TooLong);
    return line;
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> words;
    if (line.empty())
        return words;

    // The program name: up to the next quote, or up to a blank; backslashes are plain characters.
    std::size_t i = 0;
    std::u16string first;
    if (line[0] == u'"') {
        const std::size_t end = line.find(u'"', 1);
        // The count is end - 1 because the text starts at index 1: for "a b" the closing quote is
        // at 4 and 3 characters are taken. Without a closing quote the whole rest is the program
        // name.
        first = line.substr(1, end == std::u16string_view::npos ? std::u16string_view::npos : end - 1);
        i = end == std::u16string_view::npos ? line.size() : end + 1;
    } else {
        while (i < line.size() && !isBlank(line[i]))
            first += line[i++];
    }
    words.push_back(std::move(first));

    while (true) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        // Blanks at the end of the line must not produce an empty last word.
        if (i >= line.size())
            break;

        std::u16string word;
        std::size_t backslashes = 0;
        int quotes = 0; // 0: outside a quoted part, 1: inside one
        while (i < line.size() && !(quotes == 0 && isBlank(line[i]))) {
            const char16_t c = line[i];
            if (c == u'\\') {
                word += c;
                ++backslashes;
                ++i;
                continue;
            }
            if (c != u'"') {
                word += c;
                backslashes = 0;
                ++i;
                continue;
            }
            // A quote: the backslashes before it count in halves.
            word.resize(word.size() - backslashes / 2);
            // The backslashes were already added to the word as they came. Three before a quote
            // leave two after the resize, and the last of these is overwritten by the quote; two
            // leave one, and the quote opens or closes a part.
            if (backslashes % 2 == 1) {
                word.back() = u'"'; // the odd backslash escapes the quote
            } else {
                ++quotes;
            }
            backslashes = 0;
            ++i;
            // A run of further quotes: every third one counting from the opening quote is literal.
            while (i < line.size() && line[i] == u'"') {
                if (++quotes == 3) {
                    word += u'"';
                    quotes = 0;
                }
                ++i;
            }
            // Two quotes mean the part is closed, so blanks end the word again. A bare "" goes 1,
            // 2, 0 and still yields an empty word.
            if (quotes == 2)
                quotes = 0;
        }
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace veltrana::win32
