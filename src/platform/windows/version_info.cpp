#include "platform/windows/version_info.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <vector>

namespace veltrana::win32 {

namespace {

// Overlays the block's Translation array: two 16-bit words, language first, so order and widths
// must stay.
struct Translation {
    WORD language;
    WORD codePage;
};

constexpr std::uint32_t kNeutralTables[] = {0x040904B0, 0x040904E4, 0x000004B0, 0x00000000};

std::optional<std::wstring> valueIn(const std::vector<BYTE> &info, std::uint32_t table) {
    wchar_t query[64];
    // 0x040904B0 gives \StringFileInfo\040904B0\ProductVersion: 39 characters plus the NUL, within
    // the 64.
    std::swprintf(query, std::size(query), L"\\StringFileInfo\\%08X\\ProductVersion", table);
    void *value = nullptr;
    UINT length = 0; // characters, the terminating NUL included
    if (!VerQueryValueW(info.data(), query, &value, &length) || value == nullptr || length == 0)
        return std::nullopt;
    std::wstring text(static_cast<const wchar_t *>(value), length);
    text.erase(std::find(text.begin(), text.end(), L'\0'), text.end());
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::wstring> productVersion(const std::wstring &path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data()))
        return std::nullopt;

    std::vector<std::uint32_t> tables;
    void *listed = nullptr;
    UINT listedBytes = 0;
    if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &listed, &listedBytes) &&
        listed != nullptr) {
        const auto *translations = static_cast<const Translation *>(listed);
        // Language 0x0409 with code page 0x04B0 becomes 0x040904B0; the division drops an
        // incomplete last entry.
        for (UINT i = 0; i < listedBytes / sizeof(Translation); ++i)
            tables.push_back(std::uint32_t(translations[i].language) << 16 | translations[i].codePage);
    }
    for (std::uint32_t table : kNeutralTables) {
        if (std::find(tables.begin(), tables.end(), table) == tables.end())
            tables.push_back(table);
    }

    for (std::uint32_t table : tables) {
        if (auto text = valueIn(info, table))
            return text;
    }
    return std::nullopt;
}

} // namespace veltrana::win32
