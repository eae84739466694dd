#pragma once

// The named pipe that this user's launchers meet over (QLocalServer and QLocalSocket on Windows): the
// listener holds the name only as its first instance, and a start hands its arguments only to a server
// of its own user.

#include "platform/windows/system_error.h"

#include <cstdint>
#include <expected>
#include <string_view>

namespace veltrana::win32 {

// The first instance of a named pipe, held while the object lives and closed with it.
class FirstPipeInstance {
public:
    // Makes the first instance of the pipe `path` ("\\.\pipe\NAME") with FILE_FLAG_FIRST_PIPE_INSTANCE,
    // in the modes a QLocalServer listener makes its instances in (duplex, overlapped, bytes, unlimited
    // instances, no remote clients), so that the listener's own instances join it. Fails (access denied)
    // when any instance of the name exists, another user's included: one found before (WaitNamedPipeW)
    // or one the system finds as it makes this one.
    static std::expected<FirstPipeInstance, SystemError> create(std::u16string_view path);

    FirstPipeInstance(FirstPipeInstance &&other) noexcept;
    FirstPipeInstance &operator=(FirstPipeInstance &&other) noexcept;
    FirstPipeInstance(const FirstPipeInstance &) = delete;
    FirstPipeInstance &operator=(const FirstPipeInstance &) = delete;
    ~FirstPipeInstance();

private:
    explicit FirstPipeInstance(void *handle) : m_handle(handle) {}

    void *m_handle;
};

// Whether the process `processId` runs as the user this process runs as: the users of the two
// processes' tokens are the same SID.
std::expected<bool, SystemError> processRunsAsThisUser(std::uint32_t processId);

// Whether the server of the connected pipe `pipe` (a client's handle) runs as this user: its process,
// as GetNamedPipeServerProcessId names it, by processRunsAsThisUser.
std::expected<bool, SystemError> pipeServerRunsAsThisUser(void *pipe);

} // namespace veltrana::win32
