#pragma once

#include <expected>
#include <optional>
#include <string>

namespace veltrana::win32 {

// The current user's roaming application data folder (FOLDERID_RoamingAppData), as the system knows it.
std::optional<std::wstring> roamingAppDataFolder();

// The folder of the system's own programs (GetSystemDirectoryW), such as "C:\Windows\system32", without a
// trailing backslash. Nothing when the system does not give it.
std::optional<std::wstring> systemFolder();

// Why Windows PowerShell was not found: the file it was looked for as, or nothing when the system folder
// itself could not be read.
struct PowerShellMissing {
    std::optional<std::wstring> path;
};

// Windows PowerShell by its full path, "<system folder>\WindowsPowerShell\v1.0\powershell.exe", when that
// file is there. Never searched for by name, so a "powershell.exe" in the current folder or beside the
// program is never taken.
std::expected<std::wstring, PowerShellMissing> systemPowerShell();

} // namespace veltrana::win32
