#pragma once

// What the operating system gives the launcher. One declaration for every system; the definitions live
// in platform_win.cpp (Win32) and platform_posix.cpp (elsewhere), and the build picks one.
//
// Failures are values. No text given here ever holds a token, a key or a command-line argument.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana::platform {

// Seals a token so that only this user on this computer can read it back.
// Windows: the system's data protection for the current user (DPAPI); `appFolder` is not used.
// Elsewhere: libsodium secretbox with a random nonce in front, under a random per-user key kept in the
// file "token.key" in `appFolder` (made on the first seal, readable by the user alone).
std::expected<QByteArray, QString> sealToken(const QByteArray &plain, const QString &appFolder);

// The plain token, or nothing when `sealed` was not sealed by sealToken for this user (a plain token
// from an earlier build, a damaged text, another user's or another key's seal). Never creates a key.
std::optional<QByteArray> unsealToken(const QByteArray &sealed, const QString &appFolder);

// Windows: the user's roaming application data folder as the system knows it (a fallback for when the
// APPDATA variable is missing). Elsewhere: empty.
QString roamingAppDataFolder();

// Windows: the "ProductVersion" text of the executable's version information, such as "1.0.3+7".
// Nothing when the file has none. Elsewhere: always nothing.
std::optional<QString> executableProductVersion(const QString &path);

// Starts `program` with `arguments` as a process of its own: no standard channels, no window for a
// console program, the launcher's environment and current folder, not waited for, and it outlives the
// launcher. On Windows the arguments are quoted so that the program reads each one back exactly; a
// program found by name is looked up the usual Windows way. Gives once the process has been created.
std::expected<void, QString> startDetached(const QString &program, const QStringList &arguments);

// How a process that startFollowed started has ended.
struct ProcessEnd {
    // Windows: the process's exit code (a crash gives its status code, such as 0xC0000005). Elsewhere:
    // its exit status, or the number of the signal that ended it when `bySignal` is set.
    quint32 code = 0;
    bool bySignal = false;
    bool operator==(const ProcessEnd &) const = default;
};

// A process that startFollowed started, followed until it ends. The process itself runs as one that
// startDetached started does (no standard channels, the launcher's environment and current folder; it
// outlives the launcher); letting this object go lets the process go on, it never ends it.
class FollowedProcess {
public:
    ~FollowedProcess();
    FollowedProcess(const FollowedProcess &) = delete;
    FollowedProcess &operator=(const FollowedProcess &) = delete;

    qint64 pid() const;
    // Nothing while the process runs; how it ended once it has. Never waits.
    std::optional<ProcessEnd> end();
    // Calls `ended` once, from the event loop of the calling thread, when the process has ended (also
    // when it has already). Windows: when its handle is signalled. Linux: when its pidfd becomes
    // readable. Elsewhere, or where the kernel gives no pidfd: a look every quarter of a second. A later
    // call takes the place of an earlier one.
    void whenEnded(std::function<void(ProcessEnd)> ended);

    struct State;

private:
    friend std::expected<std::unique_ptr<FollowedProcess>, QString> startFollowed(const QString &,
                                                                                  const QStringList &);
    explicit FollowedProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Starts `program` as startDetached does, its failures told in the same words, and follows it: the
// launcher learns when it ends and with which code. Windows: the process's handle is kept. Elsewhere:
// it is a child of the launcher in a session of its own (so a terminal that closes does not end it),
// reaped once it has ended.
std::expected<std::unique_ptr<FollowedProcess>, QString> startFollowed(const QString &program,
                                                                       const QStringList &arguments);

// A process followed by its id from the moment it is watched. Windows: its handle is held, so the id
// cannot pass to another process meanwhile. Elsewhere: the id is asked about each time (a process that
// has ended but not yet been reaped counts as ended).
class WatchedProcess {
public:
    // Nothing to follow when no process has the id (it has ended already) or it cannot be opened.
    explicit WatchedProcess(qint64 pid);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess &) = delete;
    WatchedProcess &operator=(const WatchedProcess &) = delete;

    // True once the process has ended, and when there was none to follow.
    bool hasEnded() const;

private:
    qint64 m_pid = 0;
    void *m_handle = nullptr; // Windows: the process's handle
};

// Why a program was not started with administrator rights.
struct ElevationFailure {
    bool declined = false; // the user said no when Windows asked
    QString description;
};

// True where startElevated can start anything: on Windows.
bool canStartElevated();

// Starts `program` (a full path) with `arguments` with administrator rights, its window hidden: Windows
// first asks the user whether it may change this computer, and the call waits for the answer. Gives once
// the process has been created. Elsewhere: always fails, as not possible.
std::expected<void, ElevationFailure> startElevated(const QString &program, const QStringList &arguments);

// The full path of Windows PowerShell ("powershell.exe") in the folder Windows reports for system
// programs, never found by a search that could look in the launcher's folder or the current folder.
// Elsewhere: "powershell.exe" as found on PATH alone. Fails when there is none.
std::expected<QString, QString> systemPowerShell();

// Lowers the calling thread below the process's other threads, for work that may wait when the cores
// are contended. Windows: below normal. Elsewhere: a nice value ten above the process's. Gives whether it
// was lowered; a thread that was not runs as before.
bool lowerThreadPriority();

// The arguments the process was started with, after the program's name: on Windows as the system
// splits the process's own command line (CommandLineToArgvW), elsewhere `argv` from the second on in
// the locale's encoding.
QStringList commandLineArguments(int argc, char *argv[]);

// Where this user's launchers meet: the name their local server listens under (QLocalServer).
// Windows: `name` itself, a named pipe. Elsewhere: `name` in a folder that only this user can enter:
// $XDG_RUNTIME_DIR when it is one, else `ownFolder`, made with mode 0700 when nothing is there yet.
// A folder counts only when it is a folder and not a link, this user owns it, and it gives nobody else
// any access. Empty when neither folder counts: then no launcher hands anything to another.
QString localServerPath(const QString &name, const QString &ownFolder);

// Whether the local server path `path` (localServerPath) may be used now. Elsewhere: its folder still
// counts as above, and nothing is there or a socket of this user (no link). Windows: true.
bool isOwnLocalServerPath(const QString &path);

// Whether the other end of the connected local socket `descriptor` (QLocalSocket::socketDescriptor)
// runs as this user. Windows: the user of the pipe server's process (GetNamedPipeServerProcessId) is
// this process's user. Elsewhere: the peer's credentials (SO_PEERCRED) name this user.
bool localPeerIsThisUser(qintptr descriptor);

// Runs `listen` (which makes the local server under `name`) only when no one else holds the name.
// Windows: while this process holds the first instance of the named pipe, made with
// FILE_FLAG_FIRST_PIPE_INSTANCE; when any instance of the name exists (another user's included),
// `listen` is not run and the result is false. Elsewhere: `listen` as it is (isOwnLocalServerPath
// guards the socket's folder).
bool listenAsOnlyServer(const QString &name, const std::function<bool()> &listen);
// What is at a path, its last name not followed: a symbolic link (on Windows any reparse point, a
// junction too) is a Link whatever it points to.
enum class EntryKind { Missing, File, Folder, Link, Other };
EntryKind entryKind(const QString &path);

enum class FileOpen {
    Read,    // reading, the file must exist
    Update,  // reading and writing, made when missing
    Replace, // writing, made when missing and emptied when not
};

// Opens the regular file at `path` without following a link at its last name (POSIX: O_NOFOLLOW;
// Windows: FILE_FLAG_OPEN_REPARSE_POINT) and checks the opened file again: a link, a folder, a device
// or a pipe is refused. Gives a C runtime descriptor that QFile::open(int, …, AutoCloseHandle) takes.
std::expected<int, QString> openRegularFile(const QString &path, FileOpen mode);

// Where the file open as `fd` really is, every link on the way resolved, with "/" between folders;
// nothing when the system does not tell.
std::optional<QString> openedFilePath(int fd);

// Where the file or folder at `path` really is, every link resolved, with "/" between folders; nothing
// when there is none or the system does not tell.
std::optional<QString> realPath(const QString &path);

// Closes a descriptor that openRegularFile gave and nothing took over.
void closeFile(int fd);

// Removes the file, the empty folder or the link at `path` itself, never what a link points to.
bool removeEntry(const QString &path);

// Ends the process with `code` once the launcher has saved what it keeps (its files are closed and its
// preferences written by then). Windows: at once, without the libraries' own teardown, whose C++ runtime
// (mingw-w64's libstdc++ with winpthreads) can wait there for threads that the system has already ended,
// so that the process never goes and an update's install script waits for it in vain. Elsewhere: as
// std::exit does.
[[noreturn]] void endProcess(int code);

} // namespace veltrana::platform
