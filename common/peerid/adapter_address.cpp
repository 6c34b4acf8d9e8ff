/*
 * Picks the adapter address that stands for the machine and checks that a stored one is still on
 * it. filter_list yields the 12-character patterns, configured or else built-in, and both
 * current_adapter_address and address_present take that list. Adapters come from machine_facts and
 * are cut to the first max_adapters. format_address turns each address into 12 upper-case hex
 * digits before any pattern is compared, so stored texts must be in that same form.
 */
#include "common/peerid/adapter_address.h"

#include <algorithm>
#include <cstdio>

#include "common/record/setting.h"

namespace qv::peerid {

const std::vector<std::string>& builtin_filters() {
  static const std::vector<std::string> list = {
      "000000000000", "111111111111", "EE06756C0000", "05091D2A0000", "044B80808003",
      "8000600FE800", "NNFFFFFFNNNN", "005056C0NNNN", "44455354NNNN", "0000000000NN",
      "0800NN00000N", "000NNN00000N", "222222222222", "00E006095566", "02004C4F4F50",
      "0250F23D0001", "0600AF090C00", "101111111111", "F8F8F8F8F8F8", "FF075D0C0000",
  };
  return list;
}

std::vector<std::string> filter_list(const config_reader* source) {
  std::vector<std::string> list;
  if (source) {
    // A runaway count from a broken source must not stall the first request.
    const int size = std::min(source->get_int("filter_peerid", "filter_size", 0), max_configured_filters);
    for (int i = 0; i < size; ++i) {
      char key[32];
      // Keys run filter0, filter1 and so on up to one below the clamped size.
      std::snprintf(key, sizeof key, "filter%u", static_cast<unsigned>(i));
      std::string value = source->get_string("filter_peerid", key, "");
      // Only the length is checked. The characters are kept as given, so a lower-case pattern
      // letter never matches format_address output.
      if (value.size() == 12) list.push_back(std::move(value));
    }
  }
  // Config can replace the filters but never leave them empty. No source, a size of 0 or below, or
  // no value of exactly 12 characters all give a copy of the built-in list.
  if (list.empty()) return builtin_filters();
  return list;
}

bool matches_pattern(std::string_view address, std::string_view pattern) {
  if (address.size() != 12 || pattern.size() != 12) return false;
  for (std::size_t i = 0; i < 12; ++i)
    if (pattern[i] != 'N' && pattern[i] != address[i]) return false;
  return true;
}

bool matches_filter(std::string_view address, const std::vector<std::string>& filters) {
  for (const auto& p : filters)
    if (matches_pattern(address, p)) return true;
  return false;
}

bool excluded_description(std::string_view description) {
  for (std::string_view word : {"PPP", "VMare", "Virtual", "SLIP", "P.P.P"})
    if (description.find(word) != std::string_view::npos) return true;
  return false;
}

std::string format_address(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    // Bytes past the sixth are ignored and missing bytes print as 00, so {0x12, 0x34} gives
    // 123400000000.
    const std::uint8_t b = i < bytes.size() ? bytes[i] : 0;
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

std::optional<std::string> current_adapter_address(platform::machine_facts& machine,
                                                   const std::vector<std::string>& filters) {
  std::vector<platform::network_adapter> adapters;
  if (!machine.adapters(adapters)) return std::nullopt;
  // Position matters. An unfit adapter among the first 16 only moves the choice down the list, but
  // a fit one at position 17 or later is never chosen.
  for (std::size_t i = 0; i < adapters.size() && i < max_adapters; ++i) {
    std::string text = format_address(adapters[i].address);
    if (excluded_description(adapters[i].description) || matches_filter(text, filters)) continue;
    return text;
  }
  return std::nullopt;
}

bool address_present(std::string_view stored, platform::machine_facts& machine,
                     const std::vector<std::string>& filters) {
  // A stored text that matches a filter is never counted as present, even when an adapter has that
  // address.
  if (matches_filter(stored, filters)) return false;
  std::vector<platform::network_adapter> adapters;
  if (!machine.adapters(adapters)) return false;
  // Unlike current_adapter_address, descriptions are not checked here; only the address text is
  // compared.
  for (std::size_t i = 0; i < adapters.size() && i < max_adapters; ++i)
    if (format_address(adapters[i].address) == stored) return true;
  return false;
}

}  // namespace qv::peerid
