#pragma once

#include "platform/windows/command_line.h"
#include "platform/windows/system_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrana::win32 {

// Why a start failed: the command line could not be written, or the system refused to create the process.
struct StartError {
    std::optional<CommandLineError> commandLine;
    SystemError system;
};

// Starts `program` with `arguments` (quoted as in command_line.h) as a process of its own and returns as
// soon as it has been created; it is never waited for and its handles are closed at once.
// - No handles are inherited and no standard channels are given.
// - CREATE_NO_WINDOW: a console program such as powershell.exe gets a console of its own without a
//   window, which its own console children share, so none of them shows a window either. (With
//   DETACHED_PROCESS, which would make CREATE_NO_WINDOW void, such a child has no console at all, and
//   every console program it starts opens a new visible console window.) A windowed program is shown
//   as usual.
// - CREATE_NEW_PROCESS_GROUP: console control events of our group do not reach it.
// - CREATE_BREAKAWAY_FROM_JOB where our job allows it, so that closing a job that holds the launcher does
//   not end the child; where it does not, the start is retried without.
// - Our environment (CREATE_UNICODE_ENVIRONMENT) and our current folder.
// - A full path ("C:\...", "\\server\...") is taken exactly as given, its extension included, and never
//   searched for. Any other name is looked up as CreateProcessW does for the first word of a command line:
//   a bare name such as "powershell.exe" is searched in the program's folder, the current folder, the
//   system folders and PATH.
std::expected<void, StartError> startDetached(std::u16string_view program,
                                              std::span<const std::u16string> arguments);

// A process started by startFollowed: its handle is held, so its id stays its own and its exit code can
// be read once it has ended. Closing the handle (when this goes) lets the process go on; it never ends it.
class Process {
public:
    Process() = default;
    Process(void *handle, std::uint32_t id) : m_handle(handle), m_id(id) {}
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process();

    // The process handle (SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION at least): signalled once the
    // process has ended, for WaitForSingleObject or an event notifier.
    void *handle() const { return m_handle; }
    std::uint32_t id() const { return m_id; }
    // Nothing while it runs; its exit code (GetExitCodeProcess) once it has ended, 0xFFFFFFFF when the
    // system does not tell it. Never waits.
    std::optional<std::uint32_t> exitCode() const;

private:
    void *m_handle = nullptr;
    std::uint32_t m_id = 0;
};

// Starts `program` exactly as startDetached does (the same flags, quoting, search and job rules), but
// keeps the process's handle, so that the caller learns when it ends and with which exit code.
std::expected<Process, StartError> startFollowed(std::u16string_view program,
                                                 std::span<const std::u16string> arguments);

// Starts `program` (a full path, never searched for) with `arguments` (quoted as above) through the
// shell's "runas" verb: Windows asks the user whether it may change this computer and runs the program
// with administrator rights. Its window is hidden. Returns once the process has been created, or when it
// will not be: ERROR_CANCELLED in the system error when the user said no. Blocks while Windows asks.
std::expected<void, StartError> startElevated(std::u16string_view program,
                                              std::span<const std::u16string> arguments);

} // namespace veltrana::win32
