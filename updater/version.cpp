/*
 * Parses, compares and formats the four-part version texts used for update decisions.
 * `read_number` and `parse_version` turn a text into four 16-bit numbers. `compare_versions`
 * parses both sides before comparing, so any unparseable side gives no result instead of an order.
 * `parse_version_ranges` splits the range list without checking versions. `find_matching_range`
 * then compares the current version against each entry, so a malformed entry simply never matches.
 */
#include "updater/version.h"

#include "platform/error.h"
#include "platform/text.h"

namespace qv::updater {
namespace {

constexpr std::uint32_t error_empty_argument = 20100001;

bool is_blank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One "%hu": blanks, then at least one digit. False when there is no number or it is too big.
bool read_number(std::u16string_view text, std::size_t& pos, std::uint16_t& out) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  // A leading plus is skipped; a minus is not, so it fails the digit test below and the number is
  // rejected.
  if (pos < text.size() && text[pos] == u'+') ++pos;
  std::size_t start = pos;
  std::uint32_t value = 0;
  while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
    value = value * 10 + static_cast<std::uint32_t>(text[pos] - u'0');
    // Checked after every digit, so the 32-bit value stays small: "65536" stops at its fifth digit
    // with 65536 > 65535, and a longer digit run never gets further.
    if (value > 0xFFFF) return false;
    ++pos;
  }
  // No digit read, as in "a" or an empty rest, means no number.
  if (pos == start) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::optional<version_numbers> parse_version(std::u16string_view text) {
  version_numbers v{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size()) return std::nullopt;
      ++pos;  // "%c": any one character
    }
    if (!read_number(text, pos, v[i])) return std::nullopt;
  }
  return v;
}

std::optional<int> compare_versions(std::u16string_view a, std::u16string_view b) {
  // Checked before parsing so that only empty input sets the last error; other unparseable text
  // leaves it as it was.
  if (a.empty() || b.empty()) {
    platform::set_last_error(error_empty_argument);
    return std::nullopt;
  }
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((*va)[i] < (*vb)[i]) return -1;
    if ((*va)[i] > (*vb)[i]) return 1;
  }
  return 0;
}

std::u16string format_file_version(std::uint32_t ms, std::uint32_t ls) {
  std::string s = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                  std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
  return platform::utf8_to_utf16(s);
}

std::vector<version_range> parse_version_ranges(std::u16string_view text) {
  std::vector<version_range> out;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = text.find(u'|', start);
    // With no bar left, npos as the count takes the rest of the text, so an empty text still
    // yields one entry with empty low and high.
    std::u16string_view entry = text.substr(start, bar == std::u16string_view::npos ? bar : bar - start);
    std::size_t dash = entry.find(u'-');
    if (dash == std::u16string_view::npos) {
      out.push_back({std::u16string(entry), std::u16string(entry)});
    } else {
      out.push_back({std::u16string(entry.substr(0, dash)), std::u16string(entry.substr(dash + 1))});
    }
    if (bar == std::u16string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

std::optional<std::size_t> find_matching_range(std::u16string_view current,
                                               const std::vector<version_range>& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    auto low = compare_versions(current, ranges[i].low);
    // A failed compare skips this entry rather than ending the search, so a bad entry does not
    // hide later valid ones.
    if (!low || *low < 0) continue;
    auto high = compare_versions(current, ranges[i].high);
    if (!high || *high > 0) continue;
    return i;
  }
  return std::nullopt;
}

}  // namespace qv::updater
