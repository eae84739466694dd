#pragma once

#include <optional>
#include <string>

namespace veltrana::win32 {

// The current user's roaming application data folder (FOLDERID_RoamingAppData), as the system knows it.
std::optional<std::wstring> roamingAppDataFolder();

} // namespace veltrana::win32
