// Settings of the simulated machine that live in the prefix: whether the user is an
// administrator, the Windows version the system reports, the connected state. A test sets them
// in its fresh prefix to take every branch; child processes started in the same prefix see the
// same values. Stored as records (name, value) in <state folder>/settings.records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The stored value, or nullopt when the setting was never made.
std::optional<std::string> prefix_setting(std::string_view name);
// Stores (or with nullopt removes) a setting. The file is rewritten under a temporary name and
// renamed into place, so a reader in another process never sees half a file. False on failure.
bool set_prefix_setting(std::string_view name, std::optional<std::string_view> value);

}  // namespace platform
