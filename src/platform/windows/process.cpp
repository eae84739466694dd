#include "windows/process.h"

#include <windows.h>

namespace veltrana::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts go to the wide API unchanged");

std::expected<void, StartError> startDetached(std::u16string_view program,
                                              std::span<const std::u16string> arguments) {
    const auto line = buildCommandLine(program, arguments);
    if (!line)
        return std::unexpected(StartError{line.error(), {}});
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring commandLine(line->begin(), line->end());

    constexpr DWORD kFlags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};

    BOOL ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                             kFlags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &created);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
        // A job that does not allow breaking away refuses the whole start; start inside it then.
        commandLine.assign(line->begin(), line->end());
        ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, kFlags, nullptr, nullptr,
                            &startup, &created);
    }
    if (!ok)
        return std::unexpected(StartError{std::nullopt, lastSystemError()});

    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return {};
}

} // namespace veltrana::win32
