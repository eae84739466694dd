#include "windows/process.h"

#include <windows.h>

namespace veltrana::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts go to the wide API unchanged");

namespace {

// "X:\..." or "X:/..." on a drive, or "\\server\..." and the other paths that start with two separators.
bool isFullPath(std::u16string_view path) {
    const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (path.size() >= 3 && path[1] == u':' && separator(path[2]))
        return ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z');
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

} // namespace

std::expected<void, StartError> startDetached(std::u16string_view program,
                                              std::span<const std::u16string> arguments) {
    const auto line = buildCommandLine(program, arguments);
    if (!line)
        return std::unexpected(StartError{line.error(), {}});
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring commandLine(line->begin(), line->end());
    // A full path is the program itself: named to CreateProcessW as such, it is taken exactly as given
    // and never searched for.
    const std::wstring fullPath = isFullPath(program) ? std::wstring(program.begin(), program.end()) : L"";
    const wchar_t *applicationName = fullPath.empty() ? nullptr : fullPath.c_str();

    constexpr DWORD kFlags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};

    BOOL ok = CreateProcessW(applicationName, commandLine.data(), nullptr, nullptr, FALSE,
                             kFlags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &created);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
        // A job that does not allow breaking away refuses the whole start; start inside it then.
        commandLine.assign(line->begin(), line->end());
        ok = CreateProcessW(applicationName, commandLine.data(), nullptr, nullptr, FALSE, kFlags, nullptr,
                            nullptr, &startup, &created);
    }
    if (!ok)
        return std::unexpected(StartError{std::nullopt, lastSystemError()});

    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return {};
}

} // namespace veltrana::win32
