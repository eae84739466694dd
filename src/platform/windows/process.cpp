#include "platform/windows/process.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <utility>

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

// CreateProcessW with the rules of startDetached (process.h); the caller owns both handles it gives.
std::expected<PROCESS_INFORMATION, StartError> createProcess(std::u16string_view program,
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
    return created;
}

} // namespace

std::expected<void, StartError> startDetached(std::u16string_view program,
                                              std::span<const std::u16string> arguments) {
    const auto created = createProcess(program, arguments);
    if (!created)
        return std::unexpected(created.error());
    CloseHandle(created->hThread);
    CloseHandle(created->hProcess);
    return {};
}

std::expected<Process, StartError> startFollowed(std::u16string_view program,
                                                 std::span<const std::u16string> arguments) {
    const auto created = createProcess(program, arguments);
    if (!created)
        return std::unexpected(created.error());
    CloseHandle(created->hThread);
    // The handle CreateProcessW gives has every access right, waiting and the exit code included.
    return Process(created->hProcess, std::uint32_t(created->dwProcessId));
}

Process::Process(Process &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_id(std::exchange(other.m_id, 0)) {}

Process &Process::operator=(Process &&other) noexcept {
    if (this != &other) {
        if (m_handle)
            CloseHandle(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

Process::~Process() {
    if (m_handle)
        CloseHandle(m_handle);
}

std::optional<std::uint32_t> Process::exitCode() const {
    if (!m_handle || WaitForSingleObject(m_handle, 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(m_handle, &code))
        return std::uint32_t(0xFFFFFFFF); // ended, but the system does not tell how
    return std::uint32_t(code);
}

std::expected<void, StartError> startElevated(std::u16string_view program,
                                              std::span<const std::u16string> arguments) {
    if (!isFullPath(program))
        return std::unexpected(
            StartError{std::nullopt, {ERROR_BAD_PATHNAME, systemErrorText(ERROR_BAD_PATHNAME)}});
    // The command line checks the program and every argument; the shell gets the arguments alone.
    const auto line = buildCommandLine(program, arguments);
    if (!line)
        return std::unexpected(StartError{line.error(), {}});
    std::wstring parameters;
    for (const std::u16string &argument : arguments) {
        const auto quoted = quoteArgument(argument);
        if (!parameters.empty())
            parameters += L' ';
        parameters.append(quoted->begin(), quoted->end());
    }
    const std::wstring file(program.begin(), program.end());

    // The shell wants a single-threaded apartment; a thread that has one already keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC: the start is complete when the call returns. FLAG_NO_UI: a failure is only a value, never a
    // message box of the shell's.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    const BOOL ok = ShellExecuteExW(&info);
    const SystemError failure = ok ? SystemError{} : lastSystemError();
    if (ok && info.hProcess != nullptr)
        CloseHandle(info.hProcess);
    if (SUCCEEDED(com))
        CoUninitialize();
    if (!ok)
        return std::unexpected(StartError{std::nullopt, failure});
    return {};
}

} // namespace veltrana::win32
