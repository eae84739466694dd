#pragma once

#include <optional>
#include <string>

namespace veltrana::win32 {

// The "ProductVersion" text of a file's version information, such as "1.0.3+7". The string tables are
// tried in the order the file lists its languages and code pages (\VarFileInfo\Translation), then the
// usual neutral ones: U.S. English in Unicode and in Windows-1252, language-neutral Unicode, and 0000/0000.
// Nothing when the file has no version information or no table holds a non-empty product version.
std::optional<std::wstring> productVersion(const std::wstring &path);

} // namespace veltrana::win32
