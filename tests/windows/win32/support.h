#pragma once

// Helpers shared by the Windows test programs.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::test {

// Argument lists travel between the programs as lines of hex UTF-16 code units (empty for an empty
// word), so that no character is lost on the way.
inline std::string toHex(std::u16string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (char16_t unit : text) {
        for (int shift = 12; shift >= 0; shift -= 4)
            hex += digits[(unit >> shift) & 0xF];
    }
    return hex;
}

inline std::u16string fromHex(std::string_view hex) {
    std::u16string text;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4)
        text += static_cast<char16_t>(std::stoul(std::string(hex.substr(i, 4)), nullptr, 16));
    return text;
}

inline std::u16string u16(const wchar_t *text) {
    return std::u16string(reinterpret_cast<const char16_t *>(text));
}

inline std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

inline std::string utf8(std::u16string_view text) {
    const std::wstring w = wide(text);
    const int size = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), size, nullptr, nullptr);
    return out;
}

inline std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

inline std::wstring ownFolder() {
    std::wstring path = ownPath();
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Writes `content` as the whole file, made or emptied first.
inline bool writeFile(const std::wstring &path, std::string_view content) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) &&
                    written == content.size();
    CloseHandle(file);
    return ok;
}

// Writes the whole file under a temporary name and then renames it, so a reader never sees half of it.
inline bool writeFileAtomically(const std::wstring &path, const std::string &content) {
    const std::wstring temporary = path + L".part";
    return writeFile(temporary, content) &&
           MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

inline std::optional<std::string> readFile(const std::wstring &path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        content.append(buffer, read);
    CloseHandle(file);
    return content;
}

// Waits for a file that another process writes, for at most `timeoutMs`.
inline std::optional<std::string> waitForFile(const std::wstring &path, DWORD timeoutMs = 15000) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return readFile(path);
        Sleep(20);
    }
    return std::nullopt;
}

} // namespace veltrana::test
