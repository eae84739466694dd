/*
 * Claims a pipe name by holding its first instance, and tells whether a process, or the server
 * behind a connected pipe, belongs to the user of this process. The user check leads from the pipe
 * to a process ID, then to that process's token, and ends in a comparison of two SIDs. A step that
 * fails returns an error instead of false, so a caller can tell another user from an unanswered
 * question.
 */
#include "platform/windows/local_pipe.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace veltrana::win32 {

namespace {

// What a QLocalServer listener asks for: its buffers stay 0, and a client waits up to 3 s for an
// instance.
constexpr DWORD kBufferSize = 0;
constexpr DWORD kClientWait = 3000;

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        // Win32 calls report failure as either null or INVALID_HANDLE_VALUE, so both count as
        // holding nothing.
        if (m_handle && m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    HANDLE get() const { return m_handle; }
    // For calls that write a handle through a pointer. Use it only while this object is empty,
    // since a handle already held would be overwritten without being closed.
    HANDLE *put() { return &m_handle; }

private:
    HANDLE m_handle;
};

// The user of the token of `process`, as the bytes of TOKEN_USER.
std::expected<std::vector<std::byte>, SystemError> tokenUser(HANDLE process) {
    Handle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put()))
        return std::unexpected(lastSystemError());
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it only reports the size needed, and a size
    // still at 0 means a real error.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return std::unexpected(lastSystemError());
    std::vector<std::byte> user(size);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return std::unexpected(lastSystemError());
    return user;
}

// The SID lies inside the buffer itself, so the result is valid only while the vector lives and is
// not resized.
PSID sidOf(std::vector<std::byte> &user) {
    return reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
}

} // namespace

std::expected<FirstPipeInstance, SystemError> FirstPipeInstance::create(std::u16string_view path) {
    const std::wstring name(path.begin(), path.end());
    // An instance of the name that exists already, listening or busy, is someone's: the flag below
    // refuses it as well, but not every system honours the flag (Wine ignores it).
    if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND)
        return std::unexpected(SystemError{ERROR_ACCESS_DENIED, systemErrorText(ERROR_ACCESS_DENIED)});
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, kClientWait, nullptr);
    // Failure is turned away here, so the object holds either a real handle or, once moved from,
    // null. That is why the destructor tests for null alone.
    if (pipe == INVALID_HANDLE_VALUE)
        return std::unexpected(lastSystemError());
    return FirstPipeInstance(pipe);
}

FirstPipeInstance::FirstPipeInstance(FirstPipeInstance &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

// The handle held before moves into other and is closed when other is destroyed, not by this
// assignment.
FirstPipeInstance &FirstPipeInstance::operator=(FirstPipeInstance &&other) noexcept {
    std::swap(m_handle, other.m_handle);
    return *this;
}

FirstPipeInstance::~FirstPipeInstance() {
    if (m_handle)
        CloseHandle(m_handle);
}

std::expected<bool, SystemError> processRunsAsThisUser(std::uint32_t processId) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.get())
        return std::unexpected(lastSystemError());
    auto theirs = tokenUser(process.get());
    if (!theirs)
        return std::unexpected(theirs.error());
    // GetCurrentProcess gives a pseudo handle that needs no closing, so it is not wrapped in
    // Handle.
    auto ours = tokenUser(GetCurrentProcess());
    if (!ours)
        return std::unexpected(ours.error());
    return EqualSid(sidOf(*theirs), sidOf(*ours)) != FALSE;
}

std::expected<bool, SystemError> pipeServerRunsAsThisUser(void *pipe) {
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(static_cast<HANDLE>(pipe), &server))
        return std::unexpected(lastSystemError());
    return processRunsAsThisUser(std::uint32_t(server));
}

} // namespace veltrana::win32
