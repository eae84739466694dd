#include "platform/windows/known_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace veltrana::win32 {

std::optional<std::wstring> roamingAppDataFolder() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<std::wstring> folder;
    if (SUCCEEDED(result) && path != nullptr && *path != L'\0')
        folder.emplace(path);
    CoTaskMemFree(path); // also when the call failed, as the API asks
    return folder;
}

std::optional<std::wstring> systemFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        // The length without the terminating NUL, or the room needed with it when the buffer is short.
        const UINT length = GetSystemDirectoryW(folder.data(), UINT(folder.size()));
        if (length == 0)
            return std::nullopt;
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length);
    }
    while (folder.size() > 3 && folder.back() == L'\\') // "C:\" keeps its own
        folder.pop_back();
    return folder;
}

std::expected<std::wstring, PowerShellMissing> systemPowerShell() {
    const auto folder = systemFolder();
    if (!folder)
        return std::unexpected(PowerShellMissing{});
    std::wstring path = *folder;
    if (path.back() != L'\\')
        path += L'\\';
    path += L"WindowsPowerShell\\v1.0\\powershell.exe";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(PowerShellMissing{path});
    return path;
}

} // namespace veltrana::win32
