// The Windows layer against the real system calls (run under Wine here):
//   tst_win32 dpapi | version_info | command_line | detached | known_folder | powershell | elevated |
//             local_pipe | file_open
// Exit code: the number of failed checks.

#include "check.h"
#include "command_line_cases.h"
#include "platform/windows/command_line.h"
#include "platform/windows/dpapi.h"
#include "platform/windows/file_open.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/local_pipe.h"
#include "platform/windows/process.h"
#include "platform/windows/version_info.h"
#include "support.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

using namespace veltrana;
using check::Case;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// ---- token sealing ---------------------------------------------------------------------------------

void dpapi() {
    std::vector<std::uint8_t> binary(4096);
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = std::uint8_t(i * 7);
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> payloads = {
        {"token", bytes("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.c2lnbmF0dXJl")},
        {"empty", {}},
        {"4 KiB binary", binary},
    };
    for (const auto &[name, plain] : payloads) {
        Case c("round trip: " + name);
        const auto sealed = win32::protectForCurrentUser(plain);
        if (!CHECK(sealed.has_value()))
            continue;
        CHECK(sealed->size() > plain.size());
        if (!plain.empty())
            CHECK(std::search(sealed->begin(), sealed->end(), plain.begin(), plain.end()) == sealed->end());
        const auto unsealed = win32::unprotectForCurrentUser(*sealed);
        CHECK(unsealed.has_value() && *unsealed == plain);
    }

    const auto sealed = win32::protectForCurrentUser(bytes("a token"));
    if (!CHECK(sealed.has_value()))
        return;
    using Damage = std::function<void(std::vector<std::uint8_t> &)>;
    const std::vector<std::pair<std::string, Damage>> damages = {
        {"last byte changed", [](auto &blob) { blob.back() ^= 0x01; }},
        {"a byte 8 from the end changed", [](auto &blob) { blob[blob.size() - 8] ^= 0x80; }},
        {"last byte cut", [](auto &blob) { blob.pop_back(); }},
        {"nothing", [](auto &blob) { blob.clear(); }},
        {"a plain token", [](auto &blob) { blob = bytes("eyJhbGciOiJIUzI1NiJ9.plain.token"); }},
    };
    for (const auto &[name, damage] : damages) {
        Case c("refused: " + name);
        auto blob = *sealed;
        damage(blob);
        const auto unsealed = win32::unprotectForCurrentUser(blob);
        CHECK(!unsealed.has_value());
        CHECK(unsealed.has_value() || (unsealed.error().code != 0 && !unsealed.error().text.empty()));
    }
}

// ---- version information ---------------------------------------------------------------------------

void versionInfo() {
    const std::wstring folder = test::ownFolder();
    const std::vector<std::pair<std::wstring, std::optional<std::wstring>>> files = {
        {L"version_probe.exe", L"1.0.3+7"},         // the launcher's own .rc, U.S. English table
        {L"version_russian.exe", L"2.5.0-ru"},      // the table the translation list names
        {L"version_neutral.exe", L"3.1.0+neutral"}, // listed table missing, blank one skipped
        {L"version_none.exe", std::nullopt},        // no version information at all
        {L"no such file.exe", std::nullopt},
    };
    for (const auto &[name, expected] : files) {
        Case c("product version of " + test::utf8(test::u16(name.c_str())));
        CHECK(win32::productVersion(folder + name) == expected);
    }

    // The numbers and the other resources of the launcher's .rc.
    const std::wstring probe = folder + L"version_probe.exe";
    DWORD ignored = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(probe.c_str(), &ignored));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    if (CHECK(!info.empty() && GetFileVersionInfoW(probe.c_str(), 0, DWORD(info.size()), info.data()) &&
              VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &size) && fixed)) {
        CHECK(fixed->dwProductVersionMS == ((1u << 16) | 0u) &&
              fixed->dwProductVersionLS == ((3u << 16) | 7u));
        CHECK(fixed->dwFileVersionMS == fixed->dwProductVersionMS &&
              fixed->dwFileVersionLS == fixed->dwProductVersionLS);
    }
    HMODULE module =
        LoadLibraryExW(probe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (CHECK(module != nullptr)) {
        CHECK(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON) ||
              FindResourceW(module, L"IDI_ICON1", RT_GROUP_ICON));
        HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
        if (CHECK(manifest != nullptr)) {
            const auto *text = static_cast<const char *>(LockResource(LoadResource(module, manifest)));
            const std::string xml(text, SizeofResource(module, manifest));
            for (const char *part :
                 {"PerMonitorV2", ">UTF-8<", "asInvoker", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}) {
                Case c(std::string("manifest holds ") + part);
                CHECK(xml.find(part) != std::string::npos);
            }
        }
        FreeLibrary(module);
    }
}

// ---- command line ----------------------------------------------------------------------------------

std::vector<std::u16string> systemSplit(std::u16string_view line) {
    std::vector<std::u16string> words;
    int count = 0;
    const std::wstring text = test::wide(line);
    wchar_t **argv = CommandLineToArgvW(text.c_str(), &count);
    if (argv == nullptr)
        return words;
    for (int i = 0; i < count; ++i)
        words.push_back(test::u16(argv[i]));
    LocalFree(argv);
    return words;
}

std::string describe(const std::vector<std::u16string> &words) {
    std::string text;
    for (const auto &word : words) {
        text += '[';
        text += test::utf8(word);
        text += ']';
    }
    return text;
}

// What the helper's "argv" mode wrote: the words CommandLineToArgvW read ("C:" lines) and those the C
// runtime read ("R:" lines).
struct ReadBack {
    std::vector<std::u16string> system;
    std::vector<std::u16string> runtime;
};

ReadBack readBack(const std::string &content) {
    ReadBack words;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("C:", 0) == 0)
            words.system.push_back(test::fromHex(line.substr(2)));
        else if (line.rfind("R:", 0) == 0)
            words.runtime.push_back(test::fromHex(line.substr(2)));
    }
    return words;
}

struct Launch {
    std::string name;
    std::u16string program;
    std::vector<std::u16string> arguments; // after "argv <file>"
    std::wstring file;
};

void commandLine() {
    // The reader that the native tests rely on reads as the system does.
    for (const auto &split : win32::cases::kSplitCases) {
        Case c("system reading of " + test::utf8(split.line));
        const auto words = systemSplit(split.line);
        CHECK(words == split.words);
        CHECK(win32::splitCommandLine(split.line) == words);
        if (words != split.words)
            std::printf("  system gives %s\n", describe(words).c_str());
    }

    // Every hostile value, alone and together, read back by the system's own reader.
    const auto &hostile = win32::cases::kHostileArguments;
    for (std::size_t i = 0; i <= hostile.size(); ++i) {
        const auto &program = win32::cases::kPrograms[i % win32::cases::kPrograms.size()];
        const std::vector<std::u16string> arguments =
            i < hostile.size() ? std::vector<std::u16string>{hostile[i]} : hostile;
        Case c("CommandLineToArgvW of " + describe(arguments));
        const auto line = win32::buildCommandLine(program, arguments);
        if (!CHECK(line.has_value()))
            continue;
        auto expected = arguments;
        expected.insert(expected.begin(), program);
        CHECK(systemSplit(*line) == expected);
    }

    // Real processes, started the launcher's way: what they read from their command line, both through
    // CommandLineToArgvW and through the C runtime's argv, is exactly what was sent.
    const std::u16string helper = test::u16((test::ownFolder() + L"win32_helper.exe").c_str());
    const std::wstring spacedFolder = L"папка с пробелами";
    CreateDirectoryW(spacedFolder.c_str(), nullptr);
    const std::u16string spacedHelper = test::u16((spacedFolder + L"\\argv probe №1.exe").c_str());
    CHECK(CopyFileW((test::ownFolder() + L"win32_helper.exe").c_str(), test::wide(spacedHelper).c_str(),
                    FALSE));

    auto reversed = hostile;
    std::reverse(reversed.begin(), reversed.end());
    std::vector<Launch> launches = {
        {"all values, full path", helper, hostile, {}},
        {"all values reversed, relative path with blanks", spacedHelper, reversed, {}},
        {"found by name beside us", u"win32_helper.exe", {u"-serverName=Сервер №1", u"x\" -token=evil"}, {}},
        {"no arguments", helper, {}, {}},
    };
    for (std::size_t i = 0; i < hostile.size(); ++i)
        launches.push_back({"alone and last: " + test::utf8(hostile[i]), helper, {hostile[i]}, {}});

    for (std::size_t i = 0; i < launches.size(); ++i) {
        Launch &launch = launches[i];
        Case c("start: " + launch.name);
        launch.file = L"argv-" + std::to_wstring(i) + L".txt";
        DeleteFileW(launch.file.c_str());
        std::vector<std::u16string> arguments = {u"argv", test::u16(launch.file.c_str())};
        arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
        const auto started = win32::startDetached(launch.program, arguments);
        if (!CHECK(started.has_value()))
            std::printf("  system error %u\n", unsigned(started.error().system.code));
    }
    for (const Launch &launch : launches) {
        Case c("read back: " + launch.name);
        // The file name is relative: the child found it in our current folder, which it inherited.
        const auto content = test::waitForFile(launch.file);
        if (!CHECK(content.has_value()))
            continue;
        const auto [system, runtime] = readBack(*content);
        std::vector<std::u16string> expected = {launch.program, u"argv", test::u16(launch.file.c_str())};
        expected.insert(expected.end(), launch.arguments.begin(), launch.arguments.end());
        CHECK(system == expected);
        CHECK(runtime == expected);
        if (system != expected || runtime != expected)
            std::printf("  sent %s\n  CommandLineToArgvW %s\n  argv %s\n", describe(expected).c_str(),
                        describe(system).c_str(), describe(runtime).c_str());
    }

    // Failures are values and never repeat an argument.
    const std::u16string secret = u"-token=s3cr3t";
    {
        Case c("NUL in an argument");
        const std::vector<std::u16string> arguments = {secret + u'\0' + u"tail"};
        const auto started = win32::startDetached(helper, arguments);
        CHECK(!started && started.error().commandLine == win32::CommandLineError::NulCharacter);
    }
    {
        Case c("quote in the program");
        const std::vector<std::u16string> arguments = {secret};
        const auto started = win32::startDetached(u"C:\\a\"b.exe", arguments);
        CHECK(!started && started.error().commandLine == win32::CommandLineError::QuoteInProgram);
    }
    {
        Case c("no such program");
        const std::vector<std::u16string> arguments = {secret};
        const auto started = win32::startDetached(u"no such folder\\Kestrune.exe", arguments);
        if (CHECK(!started)) {
            CHECK(!started.error().commandLine.has_value());
            CHECK(started.error().system.code == ERROR_FILE_NOT_FOUND ||
                  started.error().system.code == ERROR_PATH_NOT_FOUND);
            CHECK(!started.error().system.text.empty());
            CHECK(started.error().system.text.find(L"s3cr3t") == std::wstring::npos);
        }
    }
}

// ---- detached start --------------------------------------------------------------------------------

// The parent runs in a job that ends all its processes when it is closed, as a shell or a game client
// host may arrange. The parent starts a child with startDetached and exits; the job is closed; the child
// must still be there afterwards to write its file.
void detached() {
    const std::wstring marker = L"outlived.txt";
    DeleteFileW(marker.c_str());

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!CHECK(job &&
               SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))))
        return;

    std::wstring commandLine = L"\"" + test::ownFolder() + L"win32_helper.exe\" spawn " + marker;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION parent{};
    if (!CHECK(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                              CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &parent))) {
        CloseHandle(job);
        return;
    }
    CHECK(AssignProcessToJobObject(job, parent.hProcess));
    ResumeThread(parent.hThread);
    CHECK(WaitForSingleObject(parent.hProcess, 15000) == WAIT_OBJECT_0);
    DWORD exitCode = 1;
    CHECK(GetExitCodeProcess(parent.hProcess, &exitCode) && exitCode == 0);
    CloseHandle(parent.hThread);
    CloseHandle(parent.hProcess);
    CloseHandle(job);

    const auto content = test::waitForFile(marker);
    CHECK(content == std::optional<std::string>("parent gone"));
}

// A followed start: the process's handle is kept, nothing is told while it runs, its exit code once it
// has ended (a crash's status code too), and letting the handle go does not end it. Failures as for
// startDetached.
void followed() {
    const std::u16string helper = test::u16((test::ownFolder() + L"win32_helper.exe").c_str());
    const auto ended = [](const win32::Process &process) {
        return WaitForSingleObject(process.handle(), 15000) == WAIT_OBJECT_0;
    };
    for (const std::uint32_t code : {0u, 3u, 0xC0000005u}) {
        Case c("exit code " + std::to_string(code));
        const std::vector<std::u16string> arguments = {u"exit", test::u16(std::to_wstring(code).c_str())};
        const auto started = win32::startFollowed(helper, arguments);
        if (!CHECK(started.has_value()))
            continue;
        CHECK(started->id() != 0);
        CHECK(ended(*started));
        CHECK(started->exitCode() == std::optional<std::uint32_t>(code));
    }
    {
        Case c("nothing while it runs, then its end");
        const std::wstring release = L"followed-release.txt";
        DeleteFileW(release.c_str());
        const std::vector<std::u16string> arguments = {u"hold", test::u16(release.c_str())};
        auto started = win32::startFollowed(helper, arguments);
        if (CHECK(started.has_value())) {
            CHECK(!started->exitCode().has_value());
            win32::Process moved = std::move(*started);
            CHECK(started->handle() == nullptr && !started->exitCode().has_value());
            CHECK(!moved.exitCode().has_value());
            const DWORD id = moved.id();
            { win32::Process gone = std::move(moved); } // its handle closed
            HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, id);
            CHECK(again != nullptr && WaitForSingleObject(again, 300) == WAIT_TIMEOUT);
            CHECK(test::writeFileAtomically(release, "go"));
            CHECK(again != nullptr && WaitForSingleObject(again, 15000) == WAIT_OBJECT_0);
            if (again)
                CloseHandle(again);
        }
    }
    {
        Case c("failures as for a detached start");
        const std::vector<std::u16string> nul = {std::u16string(u"-token=s3cr3t") + u'\0' + u"tail"};
        const auto refused = win32::startFollowed(helper, nul);
        CHECK(!refused && refused.error().commandLine == win32::CommandLineError::NulCharacter);
        const std::vector<std::u16string> none;
        const auto missing = win32::startFollowed(u"no such folder\\Kestrune.exe", none);
        CHECK(!missing && !missing.error().commandLine.has_value() &&
              (missing.error().system.code == ERROR_FILE_NOT_FOUND ||
               missing.error().system.code == ERROR_PATH_NOT_FOUND));
    }
}

// ---- elevated start --------------------------------------------------------------------------------

// Through the shell's "runas" verb. Windows asks the user first; Wine runs the program at once, as a user
// who says yes. The program reads back exactly the arguments sent; failures are values.
void elevated() {
    const std::u16string helper = test::u16((test::ownFolder() + L"win32_helper.exe").c_str());
    wchar_t current[MAX_PATH + 1] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, current);
    const std::wstring marker = std::wstring(current, length) + L"\\elevated-argv.txt";
    DeleteFileW(marker.c_str());
    const std::vector<std::u16string> sent = {
        u"argv",
        test::u16(marker.c_str()),
        u"-File",
        u"C:\\Users\\Игрок\\AppData\\Local\\Veltrana Launcher\\update\\install_update.ps1",
        u"a \"quoted\" word",
        u"trailing\\",
        u""};
    {
        Case c("started with the arguments sent");
        const auto started = win32::startElevated(helper, sent);
        if (!CHECK(started.has_value()))
            std::printf("  system error %u\n", unsigned(started.error().system.code));
        const auto content = test::waitForFile(marker);
        if (CHECK(content.has_value())) {
            const auto [system, runtime] = readBack(*content);
            // The shell writes the program's own word; the arguments are ours.
            const auto tail = [](std::vector<std::u16string> words) {
                if (!words.empty())
                    words.erase(words.begin());
                return words;
            };
            CHECK(tail(system) == sent);
            CHECK(tail(runtime) == sent);
            if (tail(system) != sent || tail(runtime) != sent)
                std::printf("  sent %s\n  CommandLineToArgvW %s\n  argv %s\n", describe(sent).c_str(),
                            describe(system).c_str(), describe(runtime).c_str());
        }
    }
    {
        Case c("a relative path is refused, not searched for");
        const auto started = win32::startElevated(u"win32_helper.exe", sent);
        CHECK(!started && !started.error().commandLine && started.error().system.code == ERROR_BAD_PATHNAME);
    }
    {
        Case c("a NUL in an argument");
        const std::vector<std::u16string> arguments = {u"argv", std::u16string(u"a\0b", 3)};
        const auto started = win32::startElevated(helper, arguments);
        CHECK(!started && started.error().commandLine == win32::CommandLineError::NulCharacter);
    }
    {
        Case c("no such program: a failure, not a refusal by the user");
        const std::vector<std::u16string> arguments = {u"-token=s3cr3t"};
        const auto started = win32::startElevated(u"C:\\no such folder\\Kestrune.exe", arguments);
        if (CHECK(!started)) {
            CHECK(!started.error().commandLine.has_value());
            CHECK(started.error().system.code != 0 && started.error().system.code != ERROR_CANCELLED);
            std::printf("  system error %u\n", unsigned(started.error().system.code));
        }
    }
}

// ---- known folder ----------------------------------------------------------------------------------

void knownFolder() {
    const auto folder = win32::roamingAppDataFolder();
    if (!CHECK(folder.has_value() && !folder->empty()))
        return;
    const DWORD attributes = GetFileAttributesW(folder->c_str());
    CHECK(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    std::printf("roaming application data: %s\n", test::utf8(test::u16(folder->c_str())).c_str());
}

// ---- Windows PowerShell ----------------------------------------------------------------------------

bool sameText(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

void powerShell() {
    // The system folder as the system itself gives it, without a trailing backslash.
    wchar_t direct[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(direct, MAX_PATH + 1);
    std::wstring expectedFolder(direct, length);
    while (expectedFolder.size() > 3 && expectedFolder.back() == L'\\')
        expectedFolder.pop_back();
    const auto folder = win32::systemFolder();
    if (!CHECK(length > 0 && folder.has_value()))
        return;
    CHECK(sameText(*folder, expectedFolder));
    const DWORD folderAttributes = GetFileAttributesW(folder->c_str());
    CHECK(folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_DIRECTORY));

    // A "powershell.exe" in the current folder, which a start by name finds first: a copy of the helper,
    // so that its start shows.
    const std::wstring fake = L"powershell.exe";
    const std::wstring marker = L"fake-started.txt";
    DeleteFileW(marker.c_str());
    if (!CHECK(CopyFileW((test::ownFolder() + L"win32_helper.exe").c_str(), fake.c_str(), FALSE)))
        return;
    {
        Case c("a start by name takes the one in the current folder");
        const std::vector<std::u16string> arguments = {u"argv", test::u16(marker.c_str())};
        CHECK(win32::startDetached(u"powershell.exe", arguments).has_value());
        CHECK(test::waitForFile(marker).has_value());
    }
    {
        Case c("the system one by its full path");
        const auto found = win32::systemPowerShell();
        if (CHECK(found.has_value())) {
            const std::wstring tail = L"\\WindowsPowerShell\\v1.0\\powershell.exe";
            CHECK(found->size() == folder->size() + tail.size());
            CHECK(sameText(std::wstring_view(*found).substr(0, folder->size()), *folder));
            CHECK(sameText(std::wstring_view(*found).substr(folder->size()), tail));
            const DWORD attributes = GetFileAttributesW(found->c_str());
            CHECK(attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY));
            wchar_t fakePath[MAX_PATH + 1] = {};
            const DWORD fakeLength = GetFullPathNameW(fake.c_str(), MAX_PATH + 1, fakePath, nullptr);
            CHECK(fakeLength > 0 && !sameText(*found, std::wstring_view(fakePath, fakeLength)));
            std::printf("Windows PowerShell: %s\n", test::utf8(test::u16(found->c_str())).c_str());
        } else {
            const auto &looked = found.error().path;
            std::printf("no Windows PowerShell at %s\n",
                        looked ? test::utf8(test::u16(looked->c_str())).c_str() : "(no system folder)");
        }
    }
    DeleteFileW(fake.c_str());
}

// ---- the launchers' pipe ---------------------------------------------------------------------------

// A client of the pipe `name`, or INVALID_HANDLE_VALUE; waits up to 10 s for an instance.
HANDLE connectPipe(const std::wstring &name) {
    for (int i = 0; i < 100; ++i) {
        HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (client != INVALID_HANDLE_VALUE)
            return client;
        Sleep(100);
    }
    return INVALID_HANDLE_VALUE;
}

// The listener holds the name only as its first instance: no second first instance while any instance
// of the name lives, its own or a pipe made as QLocalServer makes one; free again once they are gone.
// The server of a connection is found by its process, here and in another process, and is this user.
// What Wine cannot show: it runs every process as one user, so a server of another user cannot be
// staged here (that two users' SIDs differ is for Windows to show); and it ignores
// FILE_FLAG_FIRST_PIPE_INSTANCE, so the refusals below come from the look for an existing instance
// that FirstPipeInstance makes first, not from the flag that closes the gap after it on Windows.
void localPipe() {
    const std::wstring name = L"\\\\.\\pipe\\veltrana-test-" + std::to_wstring(GetCurrentProcessId());
    const std::u16string path = test::u16(name.c_str());
    {
        Case c("first instance, then a second first");
        HANDLE joined = INVALID_HANDLE_VALUE;
        {
            const auto first = win32::FirstPipeInstance::create(path);
            if (!CHECK(first.has_value()))
                return;
            const auto second = win32::FirstPipeInstance::create(path);
            CHECK(!second.has_value() && second.error().code == ERROR_ACCESS_DENIED);

            // A listener's instance joins the first one.
            joined = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                      PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, nullptr);
            CHECK(joined != INVALID_HANDLE_VALUE);

            // A client sees this process serve it.
            HANDLE client = connectPipe(name);
            if (CHECK(client != INVALID_HANDLE_VALUE)) {
                ULONG server = 0;
                CHECK(GetNamedPipeServerProcessId(client, &server) && server == GetCurrentProcessId());
                const auto same = win32::pipeServerRunsAsThisUser(client);
                CHECK(same.has_value() && *same);
                CloseHandle(client);
            }
        }
        // The first instance is gone; the listener's own instance still holds the name.
        CHECK(!win32::FirstPipeInstance::create(path).has_value());
        if (joined != INVALID_HANDLE_VALUE)
            CloseHandle(joined);
        CHECK(win32::FirstPipeInstance::create(path).has_value());
    }
    {
        Case c("a pipe made without the first-instance flag holds the name");
        HANDLE other = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                        PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, nullptr);
        if (CHECK(other != INVALID_HANDLE_VALUE)) {
            const auto first = win32::FirstPipeInstance::create(path);
            CHECK(!first.has_value() && first.error().code == ERROR_ACCESS_DENIED);
            CloseHandle(other);
        }
    }
    {
        Case c("served by another process");
        const std::wstring served = name + L"-served";
        std::wstring commandLine = L"\"" + test::ownFolder() + L"win32_helper.exe\" serve-pipe " + served;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION other{};
        if (!CHECK(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &other)))
            return;
        HANDLE client = connectPipe(served);
        if (CHECK(client != INVALID_HANDLE_VALUE)) {
            ULONG server = 0;
            CHECK(GetNamedPipeServerProcessId(client, &server) && server == other.dwProcessId);
            const auto same = win32::pipeServerRunsAsThisUser(client);
            CHECK(same.has_value() && *same);
            CloseHandle(client);
        }
        CHECK(WaitForSingleObject(other.hProcess, 15000) == WAIT_OBJECT_0);
        CloseHandle(other.hThread);
        CloseHandle(other.hProcess);
    }
    {
        Case c("no pipe server to ask");
        // A handle that is no pipe client, and a process that is not there, give no answer at all.
        HANDLE file = CreateFileW(L"not-a-pipe.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (CHECK(file != INVALID_HANDLE_VALUE)) {
            CHECK(!win32::pipeServerRunsAsThisUser(file).has_value());
            CloseHandle(file);
        }
        CHECK(!win32::processRunsAsThisUser(0xFFFFFFF0u).has_value());
        const auto self = win32::processRunsAsThisUser(GetCurrentProcessId());
        CHECK(self.has_value() && *self);
    }
}

// ---- files opened without following links ---------------------------------------------------------

std::int64_t sizeOf(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (std::int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool endsWith(const std::wstring &path, const std::wstring &tail) {
    return path.size() >= tail.size() &&
           CompareStringOrdinal(path.data() + path.size() - tail.size(), int(tail.size()), tail.data(),
                                int(tail.size()), TRUE) == CSTR_EQUAL;
}

void fileOpen() {
    const std::wstring folder = L"file_open_work\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"файл.part";
    const std::wstring sub = folder + L"sub";
    const std::wstring missing = folder + L"missing.part";
    DeleteFileW(missing.c_str());
    CreateDirectoryW(sub.c_str(), nullptr);
    CHECK(test::writeFile(file, "content"));

    {
        Case c("a regular file opens, and its handle tells where it is");
        CHECK(win32::entryKind(file) == win32::EntryKind::File);
        const auto opened = win32::openRegularFile(file, win32::OpenMode::Read);
        if (CHECK(opened.has_value())) {
            const auto path = win32::finalPath(*opened);
            CHECK(path.has_value() && endsWith(*path, L"\\file_open_work\\файл.part") &&
                  !path->starts_with(L"\\\\?\\"));
            CloseHandle(*opened);
        }
        const auto real = win32::realPath(sub);
        CHECK(real.has_value() && endsWith(*real, L"\\file_open_work\\sub"));
    }
    {
        Case c("a folder is refused");
        CHECK(win32::entryKind(sub) == win32::EntryKind::Folder);
        for (const auto mode : {win32::OpenMode::Read, win32::OpenMode::Update, win32::OpenMode::Replace}) {
            const auto opened = win32::openRegularFile(sub, mode);
            CHECK(!opened.has_value());
            if (opened)
                CloseHandle(*opened);
        }
    }
    {
        Case c("a missing file: not read, made to update, emptied to replace");
        CHECK(win32::entryKind(missing) == win32::EntryKind::Missing);
        CHECK(!win32::openRegularFile(missing, win32::OpenMode::Read).has_value());
        const auto made = win32::openRegularFile(missing, win32::OpenMode::Update);
        if (CHECK(made.has_value()))
            CloseHandle(*made);
        CHECK(win32::entryKind(missing) == win32::EntryKind::File);
        const auto kept = win32::openRegularFile(file, win32::OpenMode::Update);
        if (CHECK(kept.has_value()))
            CloseHandle(*kept);
        CHECK(sizeOf(file) == 7);
        const auto replaced = win32::openRegularFile(file, win32::OpenMode::Replace);
        if (CHECK(replaced.has_value()))
            CloseHandle(*replaced);
        CHECK(sizeOf(file) == 0);
    }
    {
        Case c("a link is itself: refused when opened, removed alone");
        const std::wstring target = folder + L"target.txt";
        const std::wstring link = folder + L"link.part";
        const std::wstring folderLink = folder + L"folder link";
        CHECK(test::writeFile(target, "keep"));
        RemoveDirectoryW(folderLink.c_str());
        DeleteFileW(link.c_str());
        // Wine 8 makes a link as a Unix one and shows it as what it points to, with no reparse point.
        const bool made =
            CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        const DWORD attributes = GetFileAttributesW(link.c_str());
        if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            std::printf("links made here are no reparse points: the link cases are not run\n");
            DeleteFileW(link.c_str());
        } else {
            CHECK(win32::entryKind(link) == win32::EntryKind::Link);
            const auto opened = win32::openRegularFile(link, win32::OpenMode::Replace);
            CHECK(!opened.has_value());
            if (opened)
                CloseHandle(*opened);
            CHECK(sizeOf(target) == 4);
            CHECK(win32::removeEntry(link));
            CHECK(win32::entryKind(link) == win32::EntryKind::Missing);
            CHECK(sizeOf(target) == 4);
            if (CHECK(CreateSymbolicLinkW(folderLink.c_str(), sub.c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY |
                                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))) {
                CHECK(test::writeFile(sub + L"\\inside.txt", "x"));
                CHECK(win32::entryKind(folderLink) == win32::EntryKind::Link);
                CHECK(win32::removeEntry(folderLink));
                CHECK(win32::entryKind(folderLink) == win32::EntryKind::Missing);
                CHECK(win32::entryKind(sub + L"\\inside.txt") == win32::EntryKind::File);
                DeleteFileW((sub + L"\\inside.txt").c_str());
            }
        }
        DeleteFileW(target.c_str());
    }
    {
        Case c("a file and an empty folder are removed");
        CHECK(win32::removeEntry(file));
        CHECK(win32::removeEntry(missing));
        CHECK(win32::removeEntry(sub));
        CHECK(win32::entryKind(sub) == win32::EntryKind::Missing);
        CHECK(!win32::removeEntry(sub));
    }
    RemoveDirectoryW(folder.c_str());
}

} // namespace

int main(int argc, char **argv) {
    const std::map<std::string, void (*)()> groups = {
        {"dpapi", dpapi},
        {"version_info", versionInfo},
        {"command_line", commandLine},
        {"detached",
         [] {
             detached();
             followed();
         }},
        {"known_folder", knownFolder},
        {"powershell", powerShell},
        {"elevated", elevated},
        {"local_pipe", localPipe},
        {"file_open", fileOpen},
    };
    const auto group = argc == 2 ? groups.find(argv[1]) : groups.end();
    if (group == groups.end()) {
        std::printf(
            "usage: tst_win32 dpapi|version_info|command_line|detached|known_folder|powershell|elevated|"
            "local_pipe|file_open\n");
        return 64;
    }
    group->second();
    std::printf("%s: %d failed check(s)\n", argv[1], check::failures);
    return std::min(check::failures, 63);
}
