// Systems other than Windows: tokens sealed with libsodium under a per-user key file, processes started
// through QProcess (detached) or posix_spawn (followed), PowerShell found on PATH, and no version
// information or known folders to read.

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace veltrana::platform {

namespace {

constexpr auto kKeyFileName = "token.key";
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The key in memory, wiped when it goes.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

enum class KeyState { Read, Missing, Unusable };

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QString keyPath(const QString &appFolder) {
    return QDir(appFolder).filePath(QLatin1String(kKeyFileName));
}

// All `size` bytes through `transfer` (read or write), again after a signal; false on an error or an
// early end.
template <typename Byte, typename Transfer>
bool transferAll(int fd, Byte *data, std::size_t size, Transfer transfer) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool readAll(int fd, unsigned char *data, std::size_t size) {
    return transferAll(fd, data, size, ::read);
}

bool writeAll(int fd, const unsigned char *data, std::size_t size) {
    return transferAll(fd, data, size, ::write);
}

// A key file counts only as a regular file of exactly the key's size.
KeyState readKey(const QString &path, Key &key) {
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return errno == ENOENT ? KeyState::Missing : KeyState::Unusable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != off_t(kKeySize))
        return KeyState::Unusable;
    return readAll(fd.get(), key.bytes.data(), key.bytes.size()) ? KeyState::Read : KeyState::Unusable;
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes the key file: written in full under a temporary name that only this call can have created
// (O_EXCL, mode 0600), then published with link(), which, unlike rename(), never replaces a key that
// another process published in the meantime. The loser of such a race uses the winner's key.
std::expected<void, QString> createKey(const QString &appFolder, Key &key) {
    if (!QDir().mkpath(appFolder))
        return std::unexpected(QStringLiteral("не удалось создать папку ") + appFolder);

    const QString path = keyPath(appFolder);
    std::array<unsigned char, 8> suffix{};
    randombytes_buf(suffix.data(), suffix.size());
    const QString temporary =
        path + QLatin1Char('.') +
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(suffix.data()), int(suffix.size())).toHex()) +
        QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);

    Fd fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return std::unexpected(QStringLiteral("не удалось создать файл ключа: ") + systemText(errno));
    randombytes_buf(key.bytes.data(), key.bytes.size());
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         writeAll(fd.get(), key.bytes.data(), key.bytes.size()) && ::fsync(fd.get()) == 0;
    const int writeError = errno;
    if (::close(fd.release()) != 0 || !written) {
        ::unlink(temporaryName.constData());
        return std::unexpected(QStringLiteral("не удалось записать файл ключа: ") + systemText(writeError));
    }

    const int linked = ::link(temporaryName.constData(), QFile::encodeName(path).constData());
    const int linkError = errno;
    ::unlink(temporaryName.constData());
    if (linked == 0)
        return {};
    if (linkError == EEXIST && readKey(path, key) == KeyState::Read)
        return {};
    return std::unexpected(QStringLiteral("не удалось сохранить файл ключа: ") + systemText(linkError));
}

} // namespace

std::expected<QByteArray, QString> sealToken(const QByteArray &plain, const QString &appFolder) {
    if (!sodiumReady())
        return std::unexpected(QStringLiteral("libsodium не инициализируется"));
    Key key;
    switch (readKey(keyPath(appFolder), key)) {
    case KeyState::Read:
        break;
    case KeyState::Unusable:
        return std::unexpected(
            QStringLiteral("файл ключа %1 не читается или повреждён").arg(keyPath(appFolder)));
    case KeyState::Missing:
        if (auto created = createKey(appFolder, key); !created)
            return std::unexpected(created.error());
        break;
    }

    QByteArray sealed(qsizetype(kNonceSize + crypto_secretbox_MACBYTES) + plain.size(), Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(nonce, kNonceSize);
    crypto_secretbox_easy(nonce + kNonceSize, reinterpret_cast<const unsigned char *>(plain.constData()),
                          std::size_t(plain.size()), nonce, key.bytes.data());
    return sealed;
}

std::optional<QByteArray> unsealToken(const QByteArray &sealed, const QString &appFolder) {
    if (!sodiumReady() || std::size_t(sealed.size()) < kNonceSize + crypto_secretbox_MACBYTES)
        return std::nullopt;
    Key key;
    if (readKey(keyPath(appFolder), key) != KeyState::Read)
        return std::nullopt;

    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    const std::size_t boxSize = std::size_t(sealed.size()) - kNonceSize;
    QByteArray plain(qsizetype(boxSize - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), nonce + kNonceSize,
                                   boxSize, nonce, key.bytes.data()) != 0)
        return std::nullopt;
    return plain;
}

QString roamingAppDataFolder() {
    return {};
}

std::optional<QString> executableProductVersion(const QString &) {
    return std::nullopt;
}

namespace {

// What keeps a command line from being started at all; nothing when it may be.
std::optional<QString> commandLineFault(const QString &program, const QStringList &arguments) {
    if (program.isEmpty())
        return QStringLiteral("не указана программа");
    const QChar nul(u'\0');
    if (program.contains(nul) ||
        std::any_of(arguments.begin(), arguments.end(),
                    [nul](const QString &argument) { return argument.contains(nul); }))
        return QStringLiteral("командная строка содержит нулевой символ");
    return std::nullopt;
}

// Why `program` did not start, in the user's words, from what the file is.
QString startFailure(const QString &program) {
    const QFileInfo file(program);
    const QString reason = !file.exists() ? QStringLiteral("файл не найден")
                           : file.isDir() || !file.isExecutable() ? QStringLiteral("нет права на запуск")
                                                                  : QStringLiteral("система не запустила её");
    return QStringLiteral("программа %1 не запускается: %2").arg(program, reason);
}

} // namespace

std::expected<void, QString> startDetached(const QString &program, const QStringList &arguments) {
    if (const auto fault = commandLineFault(program, arguments))
        return std::unexpected(*fault);

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return {};
    // The reason in the user's words, from what the file is; QProcess's own English text (the program
    // and the system's reason, never the arguments) goes to the log.
    qWarning("cannot start %s", qPrintable(process.errorString()));
    return std::unexpected(startFailure(program));
}

// The child, its pidfd where the kernel gives one, and what tells of its end.
struct FollowedProcess::State {
    pid_t pid = 0;
    int pidfd = -1;
    std::optional<ProcessEnd> end;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> poll;
    std::function<void(ProcessEnd)> ended;

    ~State() {
        if (pidfd >= 0)
            ::close(pidfd);
    }

    // Reaps the child once it has ended.
    std::optional<ProcessEnd> look() {
        if (end)
            return end;
        int status = 0;
        pid_t reaped = 0;
        do
            reaped = ::waitpid(pid, &status, WNOHANG);
        while (reaped < 0 && errno == EINTR);
        if (reaped == 0)
            return std::nullopt;
        if (reaped < 0) // reaped by someone else (SIGCHLD ignored): ended, how is not known
            end = ProcessEnd{};
        else if (WIFSIGNALED(status))
            end = ProcessEnd{quint32(WTERMSIG(status)), true};
        else
            end = ProcessEnd{quint32(WEXITSTATUS(status)), false};
        return end;
    }

    void check() {
        if (!look())
            return;
        if (notifier)
            notifier->setEnabled(false);
        if (poll)
            poll->stop();
        if (auto call = std::exchange(ended, nullptr))
            call(*end);
    }
};

FollowedProcess::FollowedProcess(std::unique_ptr<State> state) : m_state(std::move(state)) {}

FollowedProcess::~FollowedProcess() = default;

qint64 FollowedProcess::pid() const {
    return m_state->pid;
}

std::optional<ProcessEnd> FollowedProcess::end() {
    return m_state->look();
}

void FollowedProcess::whenEnded(std::function<void(ProcessEnd)> ended) {
    State &state = *m_state;
    state.ended = std::move(ended);
    if (state.pidfd >= 0 && !state.end) {
        if (!state.notifier) {
            state.notifier = std::make_unique<QSocketNotifier>(state.pidfd, QSocketNotifier::Read);
            QObject::connect(state.notifier.get(), &QSocketNotifier::activated, state.notifier.get(),
                             [&state] { state.check(); });
        }
        state.notifier->setEnabled(true);
        return;
    }
    if (!state.poll) {
        state.poll = std::make_unique<QTimer>();
        QObject::connect(state.poll.get(), &QTimer::timeout, state.poll.get(), [&state] { state.check(); });
    }
    // An end known already is told from the event loop too, as every other time.
    state.poll->setInterval(state.end ? 0 : 250);
    state.poll->start();
}

std::expected<std::unique_ptr<FollowedProcess>, QString> startFollowed(const QString &program,
                                                                       const QStringList &arguments) {
    if (const auto fault = commandLineFault(program, arguments))
        return std::unexpected(*fault);

    // The words as the program reads them, in the locale's encoding as QProcess gives them.
    std::vector<QByteArray> words;
    words.reserve(std::size_t(arguments.size()) + 1);
    words.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // No standard channels: each of them reads or writes nothing.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto freeActions = qScopeGuard([&actions] { posix_spawn_file_actions_destroy(&actions); });
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // A session of its own, every signal at its default and none blocked, whatever the launcher has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const auto freeAttributes = qScopeGuard([&attributes] { posix_spawnattr_destroy(&attributes); });
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&attributes, flags);

    auto state = std::make_unique<FollowedProcess::State>();
    const int spawned = ::posix_spawn(&state->pid, argv.front(), &actions, &attributes, argv.data(), environ);
    if (spawned != 0) {
        qWarning("cannot start %s: %s", qPrintable(program), std::strerror(spawned));
        return std::unexpected(startFailure(program));
    }
#ifdef SYS_pidfd_open
    state->pidfd = int(::syscall(SYS_pidfd_open, state->pid, 0));
#endif
    return std::unique_ptr<FollowedProcess>(new FollowedProcess(std::move(state)));
}

WatchedProcess::WatchedProcess(qint64 pid) : m_pid(pid) {}

WatchedProcess::~WatchedProcess() = default;

bool WatchedProcess::hasEnded() const {
    if (m_pid <= 0 || ::kill(pid_t(m_pid), 0) != 0)
        return m_pid <= 0 || errno == ESRCH;
    // A child that has ended stays until its parent reaps it; its state in /proc says so.
    QFile status(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = status.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool canStartElevated() {
    return false;
}

std::expected<void, ElevationFailure> startElevated(const QString &, const QStringList &) {
    return std::unexpected(
        ElevationFailure{false, QStringLiteral("запуск с правами администратора здесь не поддерживается")});
}

std::expected<QString, QString> systemPowerShell() {
    // Only the folders that PATH names by their full path: an empty or relative entry would be the
    // current folder or one below it.
    QStringList folders;
    for (const QString &folder :
         qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    const QString found = folders.isEmpty()
                              ? QString()
                              : QStandardPaths::findExecutable(QStringLiteral("powershell.exe"), folders);
    if (found.isEmpty())
        return std::unexpected(QStringLiteral("программа powershell.exe не найдена"));
    return found;
}

bool lowerThreadPriority() {
#ifdef __linux__
    // Linux keeps a nice value for each thread; the thread's own id names it alone.
    const id_t self = id_t(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (nice == -1 && errno != 0)
        return false;
    return setpriority(PRIO_PROCESS, self, std::min(nice + 10, 19)) == 0;
#else
    return false;
#endif
}

QStringList commandLineArguments(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc && argv[i]; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

namespace {

// A folder, not a link, of this user that gives nobody else any access.
bool isPrivateFolder(const QString &path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

QString localServerPath(const QString &name, const QString &ownFolder) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime))
        return QDir(runtime).filePath(name);
    if (ownFolder.isEmpty() || !QDir::isAbsolutePath(ownFolder))
        return {};
    // Made with the mode it keeps; a folder already there is taken only as it is.
    const QByteArray own = QFile::encodeName(ownFolder);
    if (::mkdir(own.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(ownFolder) ? QDir(ownFolder).filePath(name) : QString();
}

bool isOwnLocalServerPath(const QString &path) {
    if (path.isEmpty() || !isPrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

bool localPeerIsThisUser(qintptr descriptor) {
#ifdef __linux__
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer))
        return false;
    return peer.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(int(descriptor), &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

bool listenAsOnlyServer(const QString &, const std::function<bool()> &listen) {
    return listen();
}

EntryKind entryKind(const QString &path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Other;
    if (S_ISLNK(info.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
}

std::expected<int, QString> openRegularFile(const QString &path, FileOpen mode) {
    // Never O_TRUNC before the check: the file is emptied only once it is known to be a regular one.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                      (mode == FileOpen::Read     ? O_RDONLY
                       : mode == FileOpen::Update ? O_RDWR | O_CREAT
                                                  : O_WRONLY | O_CREAT);
    Fd fd(::open(QFile::encodeName(path).constData(), flags, 0644));
    if (fd.get() < 0)
        return std::unexpected(errno == ELOOP ? QStringLiteral("это ссылка") : systemText(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(QStringLiteral("это не файл"));
    const int plain = ::fcntl(fd.get(), F_GETFL);
    if (plain < 0 || ::fcntl(fd.get(), F_SETFL, plain & ~O_NONBLOCK) != 0)
        return std::unexpected(systemText(errno));
    if (mode == FileOpen::Replace && ::ftruncate(fd.get(), 0) != 0)
        return std::unexpected(systemText(errno));
    return fd.release();
}

std::optional<QString> openedFilePath(int fd) {
#ifdef __linux__
    const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    if (path.isEmpty() || !path.startsWith(u'/'))
        return std::nullopt;
    return path;
#else
    (void)fd;
    return std::nullopt;
#endif
}

std::optional<QString> realPath(const QString &path) {
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString real = QFile::decodeName(resolved);
    std::free(resolved);
    return real;
}

void closeFile(int fd) {
    ::close(fd);
}

bool removeEntry(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    if (entryKind(path) == EntryKind::Folder)
        return ::rmdir(name.constData()) == 0;
    return ::unlink(name.constData()) == 0;
}

void endProcess(int code) {
    std::exit(code);
}

} // namespace veltrana::platform
