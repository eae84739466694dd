#include "platform/windows/system_error.h"

#include <windows.h>

namespace veltrana::win32 {

std::wstring systemErrorText(std::uint32_t code) {
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr)
        text.assign(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    if (text.empty())
        text = L"Windows error " + std::to_wstring(code);
    return text;
}

SystemError lastSystemError() {
    const DWORD code = GetLastError();
    return {code, systemErrorText(code)};
}

} // namespace veltrana::win32
