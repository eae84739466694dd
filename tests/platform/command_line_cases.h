#pragma once

// Cases for the Windows command line, shared by the native test (against the reader in
// windows/command_line) and the Windows test (against CommandLineToArgvW and the C runtime).

#include <string>
#include <vector>

namespace veltrana::win32::cases {

// Arguments that a server name, a path or a token can bring onto the game client's command line.
inline const std::vector<std::u16string> kHostileArguments = {
    u"-server=127.0.0.1",
    u"-serverName=Veltrana Server",
    u"two  blanks",
    u"\"",
    u"\\\"",
    u"trailing\\",
    u"trailing blank then two\\\\",
    u"C:\\Program Files\\Game\\",
    u"a\\\\\"b",
    u"\\\\\"\\\\",
    u"\t",
    u"tab\tinside",
    u"",
    u"Сервер №1",
    u"x\" -token=evil",
    u"-serverName=x\" -token=evil",
    u"\"\"",
    u"\"quoted\"",
    u"\\\\server\\share",
    u" leading",
    u"trailing ",
    u"line\nfeed",
    u"vertical\vtab",
    u"\U0001F3AE game pad",
    u"%APPDATA% & | < > ^ !",
    u"\\",
    u"\\\\",
    u"a\\b\\\\c",
};

// Program paths: the first word of the command line.
inline const std::vector<std::u16string> kPrograms = {
    u"C:\\Games\\Kestrune.exe", u"C:\\Program Files (x86)\\Велтрана\\Kestrune.exe",
    u"powershell.exe",          u"\\\\server\\share\\Kestrune.exe",
    u"C:\\odd\\folder\\",
};

// Raw command lines and the words CommandLineToArgvW gives for them.
struct SplitCase {
    std::u16string line;
    std::vector<std::u16string> words;
};

inline const std::vector<SplitCase> kSplitCases = {
    {u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}},
    {u"p a\\\\b d\"e f\"g h", {u"p", u"a\\\\b", u"de fg", u"h"}},
    {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
    {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
    {u"p a\"b\"\" c d", {u"p", u"ab\"", u"c", u"d"}},
    {u"p \"a\"\" b\"", {u"p", u"a\"", u"b"}},
    {u"p \"a\"\"\" b\"", {u"p", u"a\" b"}},
    {u"p \"\"", {u"p", u""}},
    {u"p \"\"\"", {u"p", u"\""}},
    {u"p \"\"\"\"", {u"p", u"\""}},
    {u"p a\\", {u"p", u"a\\"}},
    {u"p \\\\\"", {u"p", u"\\"}},
    {u"p  \t a \t ", {u"p", u"a"}},
    {u"\"C:\\Program Files\\x\\\" a", {u"C:\\Program Files\\x\\", u"a"}},
    {u"C:\\a\\b.exe x", {u"C:\\a\\b.exe", u"x"}},
    {u"C:\\a\\\"b c\" x", {u"C:\\a\\\"b", u"c x"}},
    {u"\"a b\"c d", {u"a b", u"c", u"d"}},
    {u"\"unterminated program", {u"unterminated program"}},
    {u"  x y", {u"", u"x", u"y"}},
};

} // namespace veltrana::win32::cases
