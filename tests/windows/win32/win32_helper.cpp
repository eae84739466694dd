// The other end of the process tests, started by tst_win32 through startDetached:
//   argv <file> [arguments...]   writes the words that CommandLineToArgvW and the C runtime read from our
//                                command line: "C:" and "R:" lines of hex UTF-16
//   spawn <file>                 starts "outlive <own pid> <file>" detached and exits at once
//   outlive <pid> <file>         waits until process <pid> has ended, waits a little longer, and writes
//                                "parent gone" to <file>
//   serve-pipe <name>            makes the named pipe <name> as a listener does, serves one client (reads
//                                until it leaves) and exits; gives up after 15 s
//   exit <code>                  exits with <code> (decimal, up to 0xFFFFFFFF)
//   hold <file>                  waits until <file> exists (15 s at most) and exits 0

#include "platform/windows/process.h"
#include "support.h"

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

using namespace veltrana;

namespace {

int writeArguments(int argc, wchar_t **argv) {
    std::string lines;
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)
        return 2;
    for (int i = 0; i < count; ++i)
        lines += "C:" + test::toHex(test::u16(words[i])) + "\n";
    LocalFree(words);
    for (int i = 0; i < argc; ++i)
        lines += "R:" + test::toHex(test::u16(argv[i])) + "\n";
    return test::writeFileAtomically(argv[2], lines) ? 0 : 2;
}

int spawn(const wchar_t *file) {
    const std::vector<std::u16string> arguments = {
        u"outlive", test::u16(std::to_wstring(GetCurrentProcessId()).c_str()), test::u16(file)};
    return win32::startDetached(test::u16(test::ownPath().c_str()), arguments) ? 0 : 3;
}

int outlive(const wchar_t *pid, const wchar_t *file) {
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::wcstoul(pid, nullptr, 10)));
    bool gone = true;
    if (parent != nullptr) {
        gone = WaitForSingleObject(parent, 15000) == WAIT_OBJECT_0;
        CloseHandle(parent);
    }
    // Whatever would end us together with the parent (a job closed after it) has had its chance by now.
    Sleep(700);
    return test::writeFileAtomically(file, gone ? "parent gone" : "parent still running") ? 0 : 2;
}

int servePipe(const wchar_t *name) {
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 2;
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    char buffer[64];
    DWORD read = 0;
    while (connected && ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    }
    CloseHandle(pipe);
    return connected ? 0 : 3;
}

int hold(const wchar_t *file) {
    for (int i = 0; i < 1500; ++i) {
        if (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES)
            return 0;
        Sleep(10);
    }
    return 4;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"argv" && argc >= 3)
        return writeArguments(argc, argv);
    if (mode == L"spawn" && argc == 3)
        return spawn(argv[2]);
    if (mode == L"outlive" && argc == 4)
        return outlive(argv[2], argv[3]);
    if (mode == L"serve-pipe" && argc == 3)
        return servePipe(argv[2]);
    if (mode == L"exit" && argc == 3)
        ExitProcess(UINT(std::wcstoul(argv[2], nullptr, 10)));
    if (mode == L"hold" && argc == 3)
        return hold(argv[2]);
    return 64;
}
