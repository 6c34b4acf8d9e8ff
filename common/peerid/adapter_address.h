// Which network adapter address stands for this machine: the first adapter whose description
// and address do not mark it as virtual, dial-up or otherwise unfit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace qv {
class config_reader;
}

namespace qv::peerid {

// At most this many configured patterns are read.
inline constexpr int max_configured_filters = 1024;

// The built-in filter patterns, in order.
const std::vector<std::string>& builtin_filters();
// The filter section of a statistics-data source ("filter_peerid": "filter_size", "filter%u");
// values that are not 12 characters long are dropped, and no pattern at all gives the built-in
// list. A null source gives the built-in list.
std::vector<std::string> filter_list(const config_reader* source);

// 12 characters equal at every position, where the pattern's "N" matches anything.
bool matches_pattern(std::string_view address, std::string_view pattern);
bool matches_filter(std::string_view address, const std::vector<std::string>& filters);
// "PPP", "VMare", "Virtual", "SLIP" or "P.P.P" anywhere in the description (case matters).
bool excluded_description(std::string_view description);

// The first six address bytes as 12 upper-case hex digits (missing bytes count as 0).
std::string format_address(const std::vector<std::uint8_t>& bytes);

// Adapters beyond this many are not looked at.
inline constexpr std::size_t max_adapters = 16;

// The first qualifying adapter's address text, or nullopt.
std::optional<std::string> current_adapter_address(platform::machine_facts& machine,
                                                   const std::vector<std::string>& filters);
// Whether a stored address text is the address of one of this machine's adapters (and passes
// the filter).
bool address_present(std::string_view stored, platform::machine_facts& machine,
                     const std::vector<std::string>& filters);

}  // namespace qv::peerid
