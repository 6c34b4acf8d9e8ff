// Version text comparison: each text is scanned as "%hu%c%hu%c%hu%c%hu" (four unsigned 16-bit
// numbers, each pair separated by any one character; whatever follows the fourth number is
// ignored) and the tuples are compared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::scriptlib {

// The four numbers, or nullopt when fewer than seven fields scan.
std::optional<std::array<std::uint16_t, 4>> scan_version(std::u16string_view text);
// -1, 0 or 1; nullopt when either text is empty or does not scan.
std::optional<int> compare_version_texts(std::u16string_view a, std::u16string_view b);

}  // namespace qv::scriptlib
