// Windows: the platform layer over the plain Win32 code in windows/.

#include "platform/platform.h"

#include "platform/windows/dpapi.h"
#include "platform/windows/file_open.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/local_pipe.h"
#include "platform/windows/process.h"
#include "platform/windows/version_info.h"

#include <QDir>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

namespace veltrana::platform {

namespace {

QString fromWide(const std::wstring &text) {
    return QString::fromWCharArray(text.data(), qsizetype(text.size()));
}

QString describe(const win32::SystemError &error) {
    return QStringLiteral("%1 (код %2)").arg(fromWide(error.text)).arg(error.code);
}

QString describe(win32::CommandLineError error) {
    switch (error) {
    case win32::CommandLineError::EmptyProgram:
        return QStringLiteral("не указана программа");
    case win32::CommandLineError::QuoteInProgram:
        return QStringLiteral("путь к программе содержит кавычку");
    case win32::CommandLineError::NulCharacter:
        return QStringLiteral("командная строка содержит нулевой символ");
    case win32::CommandLineError::TooLong:
        return QStringLiteral("командная строка слишком длинная");
    }
    return QStringLiteral("командная строка не составляется");
}

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes) {
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

// The arguments as the Win32 layer takes them.
std::vector<std::u16string> words(const QStringList &arguments) {
    std::vector<std::u16string> result;
    result.reserve(std::size_t(arguments.size()));
    for (const QString &argument : arguments)
        result.push_back(argument.toStdU16String());
    return result;
}

QByteArray toByteArray(const std::vector<std::uint8_t> &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

std::expected<QByteArray, QString> sealToken(const QByteArray &plain, const QString &) {
    const auto sealed = win32::protectForCurrentUser(bytesOf(plain));
    if (!sealed)
        return std::unexpected(QStringLiteral("защита данных Windows не сработала: ") +
                               describe(sealed.error()));
    return toByteArray(*sealed);
}

std::optional<QByteArray> unsealToken(const QByteArray &sealed, const QString &) {
    const auto plain = win32::unprotectForCurrentUser(bytesOf(sealed));
    if (!plain)
        return std::nullopt;
    return toByteArray(*plain);
}

QString roamingAppDataFolder() {
    const auto folder = win32::roamingAppDataFolder();
    return folder ? fromWide(*folder) : QString();
}

std::optional<QString> executableProductVersion(const QString &path) {
    const auto version = win32::productVersion(QDir::toNativeSeparators(path).toStdWString());
    if (!version)
        return std::nullopt;
    return fromWide(*version);
}

std::expected<void, QString> startDetached(const QString &program, const QStringList &arguments) {
    const auto started =
        win32::startDetached(QDir::toNativeSeparators(program).toStdU16String(), words(arguments));
    if (!started) {
        // Only the reason: the command line can hold a token.
        const auto &error = started.error();
        return std::unexpected(error.commandLine ? describe(*error.commandLine) : describe(error.system));
    }
    return {};
}

// The process's handle and what tells of its end.
struct FollowedProcess::State {
    win32::Process process;
    std::optional<ProcessEnd> end;
    std::unique_ptr<QWinEventNotifier> notifier;
    std::unique_ptr<QTimer> told; // an end known already, told from the event loop
    std::function<void(ProcessEnd)> ended;

    std::optional<ProcessEnd> look() {
        if (!end)
            if (const auto code = process.exitCode())
                end = ProcessEnd{*code, false};
        return end;
    }

    void check() {
        if (!look())
            return;
        if (notifier)
            notifier->setEnabled(false);
        if (auto call = std::exchange(ended, nullptr))
            call(*end);
    }
};

FollowedProcess::FollowedProcess(std::unique_ptr<State> state) : m_state(std::move(state)) {}

FollowedProcess::~FollowedProcess() = default;

qint64 FollowedProcess::pid() const {
    return qint64(m_state->process.id());
}

std::optional<ProcessEnd> FollowedProcess::end() {
    return m_state->look();
}

void FollowedProcess::whenEnded(std::function<void(ProcessEnd)> ended) {
    State &state = *m_state;
    state.ended = std::move(ended);
    if (state.end) {
        if (!state.told) {
            state.told = std::make_unique<QTimer>();
            state.told->setSingleShot(true);
            QObject::connect(state.told.get(), &QTimer::timeout, state.told.get(),
                             [&state] { state.check(); });
        }
        state.told->start(0);
        return;
    }
    if (!state.notifier) {
        state.notifier = std::make_unique<QWinEventNotifier>(state.process.handle());
        QObject::connect(state.notifier.get(), &QWinEventNotifier::activated, state.notifier.get(),
                         [&state] { state.check(); });
    }
    state.notifier->setEnabled(true);
}

std::expected<std::unique_ptr<FollowedProcess>, QString> startFollowed(const QString &program,
                                                                       const QStringList &arguments) {
    auto started = win32::startFollowed(QDir::toNativeSeparators(program).toStdU16String(), words(arguments));
    if (!started) {
        // Only the reason: the command line can hold a token.
        const auto &error = started.error();
        return std::unexpected(error.commandLine ? describe(*error.commandLine) : describe(error.system));
    }
    auto state = std::make_unique<FollowedProcess::State>();
    state->process = std::move(*started);
    return std::unique_ptr<FollowedProcess>(new FollowedProcess(std::move(state)));
}

WatchedProcess::WatchedProcess(qint64 pid) : m_pid(pid) {
    if (pid > 0 && pid <= qint64(UINT32_MAX))
        m_handle = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
}

WatchedProcess::~WatchedProcess() {
    if (m_handle)
        CloseHandle(m_handle);
}

bool WatchedProcess::hasEnded() const {
    return !m_handle || WaitForSingleObject(m_handle, 0) != WAIT_TIMEOUT;
}

bool canStartElevated() {
    return true;
}

std::expected<void, ElevationFailure> startElevated(const QString &program, const QStringList &arguments) {
    const auto started =
        win32::startElevated(QDir::toNativeSeparators(program).toStdU16String(), words(arguments));
    if (!started) {
        const auto &error = started.error();
        if (!error.commandLine && error.system.code == ERROR_CANCELLED)
            return std::unexpected(
                ElevationFailure{true, QStringLiteral("запуск с правами администратора отклонён")});
        // Only the reason: the command line can hold a path of the user's.
        return std::unexpected(ElevationFailure{false, error.commandLine ? describe(*error.commandLine)
                                                                         : describe(error.system)});
    }
    return {};
}

std::expected<QString, QString> systemPowerShell() {
    const auto found = win32::systemPowerShell();
    if (!found) {
        const auto &looked = found.error().path;
        return std::unexpected(looked ? QStringLiteral("нет Windows PowerShell: %1").arg(fromWide(*looked))
                                      : QStringLiteral("не найдена папка системных программ"));
    }
    return fromWide(*found);
}

bool lowerThreadPriority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

QStringList commandLineArguments(int, char *[]) {
    // The C runtime's argv is in the ANSI code page; the process's own command line has every character.
    int count = 0;
    LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count);
    QStringList arguments;
    if (!words)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.append(QString::fromWCharArray(words[i]));
    LocalFree(words);
    return arguments;
}

QString localServerPath(const QString &name, const QString &) {
    return name;
}

bool isOwnLocalServerPath(const QString &) {
    return true;
}

bool localPeerIsThisUser(qintptr descriptor) {
    const auto same = win32::pipeServerRunsAsThisUser(reinterpret_cast<void *>(descriptor));
    return same && *same;
}

bool listenAsOnlyServer(const QString &name, const std::function<bool()> &listen) {
    // QLocalServer makes every instance as one more of whatever pipe has the name, another user's too,
    // and gives no way to ask for the first: this first instance claims the name, and stays until the
    // server's own instances hold it. A start that meets it meanwhile gets no answer and goes on alone.
    const QString path =
        name.startsWith(QLatin1String("\\\\.\\pipe\\")) ? name : QStringLiteral("\\\\.\\pipe\\") + name;
    auto first = win32::FirstPipeInstance::create(path.toStdU16String());
    if (!first)
        return false;
    return listen();
}

EntryKind entryKind(const QString &path) {
    switch (win32::entryKind(QDir::toNativeSeparators(path).toStdWString())) {
    case win32::EntryKind::Missing:
        return EntryKind::Missing;
    case win32::EntryKind::File:
        return EntryKind::File;
    case win32::EntryKind::Folder:
        return EntryKind::Folder;
    case win32::EntryKind::Link:
        return EntryKind::Link;
    case win32::EntryKind::Other:
        break;
    }
    return EntryKind::Other;
}

std::expected<int, QString> openRegularFile(const QString &path, FileOpen mode) {
    const win32::OpenMode how = mode == FileOpen::Read     ? win32::OpenMode::Read
                                : mode == FileOpen::Update ? win32::OpenMode::Update
                                                           : win32::OpenMode::Replace;
    const auto file = win32::openRegularFile(QDir::toNativeSeparators(path).toStdWString(), how);
    if (!file)
        return std::unexpected(file.error().code == ERROR_CANT_ACCESS_FILE ? QStringLiteral("это не файл")
                                                                           : describe(file.error()));
    const int flags = _O_BINARY | (mode == FileOpen::Read     ? _O_RDONLY
                                   : mode == FileOpen::Update ? _O_RDWR
                                                              : _O_WRONLY);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(*file), flags);
    if (fd < 0) {
        CloseHandle(*file);
        return std::unexpected(QStringLiteral("не удалось открыть файл"));
    }
    return fd;
}

std::optional<QString> openedFilePath(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const auto path = win32::finalPath(handle);
    if (!path)
        return std::nullopt;
    return QDir::fromNativeSeparators(fromWide(*path));
}

std::optional<QString> realPath(const QString &path) {
    const auto real = win32::realPath(QDir::toNativeSeparators(path).toStdWString());
    if (!real)
        return std::nullopt;
    return QDir::fromNativeSeparators(fromWide(*real));
}

void closeFile(int fd) {
    _close(fd);
}

bool removeEntry(const QString &path) {
    return win32::removeEntry(QDir::toNativeSeparators(path).toStdWString());
}

void endProcess(int code) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    std::_Exit(code); // not reached: the call above does not return for the calling process
}

} // namespace veltrana::platform
