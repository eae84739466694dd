#pragma once

// Sealing with the system's data protection (DPAPI), scoped to the current user: only the same Windows
// user, on the same computer or with the same roaming profile, can unseal what was sealed.

#include "platform/windows/system_error.h"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace veltrana::win32 {

std::expected<std::vector<std::uint8_t>, SystemError>
protectForCurrentUser(std::span<const std::uint8_t> plain);

// Fails for anything this user did not seal, a changed blob included.
std::expected<std::vector<std::uint8_t>, SystemError>
unprotectForCurrentUser(std::span<const std::uint8_t> sealed);

} // namespace veltrana::win32
