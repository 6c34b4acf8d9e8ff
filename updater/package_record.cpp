/*
 * Writes and reads the single settings line that records a waiting package: attempt count, SHA-256
 * hex digest and path, separated by single blanks.
 */
#include "updater/package_record.h"

#include "common/crypto/sha256.h"
#include "platform/text.h"

namespace qv::updater {

std::u16string format_package_record(const package_record& record) {
  return platform::utf8_to_utf16(std::to_string(record.attempts) + " " + record.sha256 + " ") + record.path;
}

std::optional<package_record> parse_package_record(std::u16string_view text) {
  const std::size_t first = text.find(u' ');
  // The count takes one to three leading characters, so at most 999. A leading blank, no blank at
  // all, or a fourth digit as in "1000 ..." (first = 4) rejects the line.
  if (first == 0 || first == std::u16string_view::npos || first > 3) return std::nullopt;
  package_record r;
  for (std::size_t i = 0; i < first; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    r.attempts = r.attempts * 10 + (text[i] - u'0');
  }
  // The path is everything after the second blank, so blanks inside the path survive a round trip.
  const std::size_t second = text.find(u' ', first + 1);
  if (second == std::u16string_view::npos) return std::nullopt;
  const std::u16string digest(text.substr(first + 1, second - first - 1));
  if (!crypto::is_sha256_hex(digest)) return std::nullopt;
  // Stored in lower case, so digests written in upper or lower case compare equal.
  r.sha256 = platform::ascii_lower(platform::utf16_to_utf8(digest));
  r.path = text.substr(second + 1);
  if (r.path.empty()) return std::nullopt;
  return r;
}

}  // namespace qv::updater
