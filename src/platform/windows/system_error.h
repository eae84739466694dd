#pragma once

#include <cstdint>
#include <string>

namespace veltrana::win32 {

// A failed system call: the code from GetLastError() and the system's own text for it.
struct SystemError {
    std::uint32_t code = 0;
    std::wstring text;
};

// The system's text for `code` (FormatMessageW, in the user's language), without the line break at its
// end; "Windows error N" when the system has none.
std::wstring systemErrorText(std::uint32_t code);

// GetLastError() with its text.
SystemError lastSystemError();

} // namespace veltrana::win32
