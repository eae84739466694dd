#include "windows/known_folder.h"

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

} // namespace veltrana::win32
