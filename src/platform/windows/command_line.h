#pragma once

// The Windows command line: one text that the started program splits back into its arguments.
//
// Texts are UTF-16 (std::u16string), the unit Windows itself uses for command lines, so that every
// argument survives unchanged, unpaired surrogates included. On Windows a char16_t string is handed to
// the wide API as it is (wchar_t has the same size there).
//
// Plain standard C++: it builds on every system, so the rules are tested natively as well as on Windows.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::win32 {

enum class CommandLineError {
    EmptyProgram,   // no program named
    QuoteInProgram, // a program path cannot hold a double quote
    NulCharacter,   // a NUL character would end the command line early
    TooLong,        // longer than CreateProcessW accepts
};

// CreateProcessW accepts at most this many characters, the terminating NUL included.
inline constexpr std::size_t kMaxCommandLineLength = 32767;

// The program name as the first word of a command line: always quoted. Windows reads this first word
// up to the next quote without any backslash rule, so a path ending in "\" stays as it is.
std::expected<std::u16string, CommandLineError> quoteProgram(std::u16string_view program);

// One argument after the program name, written so that CommandLineToArgvW and the Microsoft C runtime
// both read it back exactly: left bare unless it is empty or holds a blank, tab, line feed, vertical tab
// or double quote; inside quotes a double quote becomes \", the backslashes before it are doubled, and
// so are the backslashes before the closing quote. Backslashes elsewhere are literal.
std::expected<std::u16string, CommandLineError> quoteArgument(std::u16string_view argument);

// The whole command line: the quoted program, then each argument quoted, separated by one blank.
std::expected<std::u16string, CommandLineError> buildCommandLine(std::u16string_view program,
                                                                 std::span<const std::u16string> arguments);

// Splits a command line as CommandLineToArgvW does (the reading side of the rules above, used to check
// the writing side where Windows is not at hand):
// - the first word ends at the next double quote when it starts with one, otherwise at a blank or tab;
//   no backslash rule applies to it;
// - the other words end at a blank or tab outside quotes; 2n backslashes before a double quote give n
//   backslashes and the quote opens or closes a quoted part; 2n+1 backslashes give n backslashes and
//   a literal quote; backslashes not followed by a quote are literal;
// - inside a quoted part, "" gives a literal quote and ends the quoted part; """ gives a literal quote
//   and stays inside it.
// An empty command line gives no words (Windows substitutes the program's own path there).
std::vector<std::u16string> splitCommandLine(std::u16string_view commandLine);

} // namespace veltrana::win32
