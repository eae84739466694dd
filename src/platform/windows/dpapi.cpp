/*
 * Seals and unseals bytes with DPAPI for the current user. Both directions take the same path: the
 * size is checked, blobOf wraps the input, the system call allocates its output, and takeOutput
 * turns that into a vector.
 */
#include "platform/windows/dpapi.h"

#include <windows.h>

#include <dpapi.h>

namespace veltrana::win32 {

namespace {

// The blob borrows the caller's bytes without copying, so they must outlive it.
DATA_BLOB blobOf(std::span<const std::uint8_t> bytes) {
    static BYTE none = 0;
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    // The API takes a non-const pointer but only reads the input; an empty input still needs a pointer.
    blob.pbData = bytes.empty() ? &none : const_cast<BYTE *>(bytes.data());
    return blob;
}

std::vector<std::uint8_t> takeOutput(DATA_BLOB &out) {
    std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    // After unsealing, this buffer holds the plain bytes, so it is wiped before LocalFree gives
    // the memory back.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

} // namespace

std::expected<std::vector<std::uint8_t>, SystemError>
protectForCurrentUser(std::span<const std::uint8_t> plain) {
    // cbData is a 32-bit DWORD; without this check the cast in blobOf would silently cut a larger
    // size.
    if (plain.size() > MAXDWORD)
        return std::unexpected(
            SystemError{ERROR_INVALID_PARAMETER, systemErrorText(ERROR_INVALID_PARAMETER)});
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::unexpected(lastSystemError());
    return takeOutput(out);
}

std::expected<std::vector<std::uint8_t>, SystemError>
unprotectForCurrentUser(std::span<const std::uint8_t> sealed) {
    if (sealed.size() > MAXDWORD)
        return std::unexpected(
            SystemError{ERROR_INVALID_PARAMETER, systemErrorText(ERROR_INVALID_PARAMETER)});
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::unexpected(lastSystemError());
    return takeOutput(out);
}

} // namespace veltrana::win32
