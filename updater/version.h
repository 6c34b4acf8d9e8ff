// Dotted four-part versions as the updater reads them: file version texts, the offered version
// and the version ranges of an update description.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

using version_numbers = std::array<std::uint16_t, 4>;

// "%hu%c%hu%c%hu%c%hu": four numbers, each after optional blanks, separated by any single
// character; text after the fourth number is ignored. Fewer than four numbers do not parse, and
// neither does a number above 65535 or with a minus sign (it would wrap to another version).
std::optional<version_numbers> parse_version(std::u16string_view text);

// -1, 0 or 1 comparing a with b number by number, major first. nullopt when either does not
// parse; an empty text also sets the thread's last error to 20100001.
std::optional<int> compare_versions(std::u16string_view a, std::u16string_view b);

// The file version text "%hu.%hu.%hu.%hu" of the fixed file information's two version dwords.
std::u16string format_file_version(std::uint32_t most_significant, std::uint32_t least_significant);

// One entry of "update_version": low-high, or one version standing for low = high.
struct version_range {
  std::u16string low;
  std::u16string high;
};
// Entries split at "|"; each entry split at its first "-".
std::vector<version_range> parse_version_ranges(std::u16string_view text);
// Index of the first entry with low <= current <= high (both compares succeeding), or nullopt.
std::optional<std::size_t> find_matching_range(std::u16string_view current,
                                               const std::vector<version_range>& ranges);

}  // namespace qv::updater
