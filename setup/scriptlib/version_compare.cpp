#include "setup/scriptlib/version_compare.h"

namespace qv::scriptlib {
namespace {

bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One %hu: white space, an optional sign, decimal digits. The number is taken as a 32-bit
// unsigned long (saturating, negated modulo 2^32 for '-') and then cut to 16 bits, as the C
// library's scan does.
bool scan_hu(std::u16string_view text, std::size_t& at, std::uint16_t& out) {
  while (at < text.size() && is_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  const std::size_t start = at;
  std::uint64_t v = 0;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    v = v * 10 + static_cast<unsigned>(text[at] - u'0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu + std::uint64_t{1};  // remembers the overflow
    ++at;
  }
  if (at == start) return false;
  std::uint32_t n = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
  if (negative && v <= 0xFFFFFFFFu) n = 0u - n;
  out = static_cast<std::uint16_t>(n);
  return true;
}

}  // namespace

std::optional<std::array<std::uint16_t, 4>> scan_version(std::u16string_view text) {
  std::array<std::uint16_t, 4> parts{};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size()) return std::nullopt;  // the %c has nothing to read
      ++at;
    }
    if (!scan_hu(text, at, parts[static_cast<std::size_t>(i)])) return std::nullopt;
  }
  return parts;
}

std::optional<int> compare_version_texts(std::u16string_view a, std::u16string_view b) {
  if (a.empty() || b.empty()) return std::nullopt;
  const auto va = scan_version(a), vb = scan_version(b);
  if (!va || !vb) return std::nullopt;
  if (*va == *vb) return 0;
  return *va < *vb ? -1 : 1;
}

}  // namespace qv::scriptlib
