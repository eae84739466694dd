#pragma once
// What the stand-in programs of the real launcher's tests under Wine record of their start: one line of
// UTF-8 appended to "last_arguments.txt" beside the program, with the command line exactly as Windows
// passed it, then each argument as CommandLineToArgvW reads it, every field ended by a tab.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace standin {

inline std::string utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The arguments (without the program), and whether the line was written.
inline bool recordStart(std::vector<std::wstring> &arguments) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path.resize(path.find_last_of(L'\\') + 1);
    path += L"last_arguments.txt";

    const wchar_t *commandLine = GetCommandLineW();
    std::string line = utf8(commandLine) + "\t";
    int count = 0;
    if (wchar_t **parsed = CommandLineToArgvW(commandLine, &count)) {
        for (int i = 1; i < count; ++i) {
            arguments.emplace_back(parsed[i]);
            line += utf8(parsed[i]) + "\t";
        }
        LocalFree(parsed);
    }
    line += "\n";

    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == line.size();
}

} // namespace standin
