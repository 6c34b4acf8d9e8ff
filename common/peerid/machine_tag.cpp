/*
 * Produces the 3-character machine tag and keeps it in INI store files. Values pass through the
 * platform profile calls as wide text converted with the ANSI code page. A value that is not 3
 * characters long, or is "000", is unusable and gets replaced. For the common store, the
 * replacement comes from the legacy store or the serial, else from a random tag written back.
 * "ZZZ" comes back when a read gives no characters or a write fails.
 */
#include "common/peerid/machine_tag.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/profile.h"
#include "platform/text.h"

namespace qv::peerid {
namespace {

constexpr const char16_t* section = u"peerid";
constexpr const char16_t* rand_key = u"rand";

// Only the length and "000" are checked, not which characters the tag holds.
bool usable(const std::string& tag) { return tag.size() == 3 && tag != "000"; }

std::string random_tag(const std::function<std::uint32_t()>& random) {
  for (;;) {
    std::string tag = base36_tag(random());
    // base36_tag gives "000" only for a multiple of 46655, and the loop draws again in that case.
    if (tag != "000") return tag;
  }
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  // Any character that is not a digit or letter counts as 13.
  return 13;
}

}  // namespace

std::string base36_tag(std::uint32_t n) {
  n %= 46655;
  std::string tag;
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t d = n % 36;
    n /= 36;
    tag.push_back(d < 10 ? static_cast<char>('0' + d) : static_cast<char>('A' + (d - 10)));
  }
  return tag;
}

std::string tag_from_serial(std::string_view serial) {
  std::uint32_t d = 0;
  // d stays below 46654, so d + 1 runs from 1 to 46654, passes base36_tag's mod unchanged and
  // never gives "000". For example, the serial "1" gives d = 1 and the tag "200".
  for (char c : serial) d = (d * 36 + static_cast<std::uint32_t>(digit_value(c))) % 46654;
  return base36_tag(d + 1);
}

std::uint32_t default_random() {
  static std::once_flag seeded;
  // call_once seeds srand only on the first call, even when several threads make that call at
  // once.
  std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
  return static_cast<std::uint32_t>(std::rand()) + static_cast<std::uint32_t>(std::rand());
}

std::optional<std::string> read_store(const std::u16string& file, const char16_t* key, const char16_t* def,
                                      std::uint32_t max_chars) {
  // Long enough that a longer "rand" value is seen as too long rather than cut to size.
  std::u16string buffer(max_chars, u'\0');
  const std::uint32_t n =
      platform::get_private_profile_string(section, key, def, buffer.data(), max_chars, file.c_str());
  // n is the number of characters copied into the buffer, and only those are converted.
  if (n == 0) return std::nullopt;
  return platform::wide_to_multibyte(platform::cp_acp, std::u16string_view(buffer.data(), n));
}

bool write_store(const std::u16string& file, const char16_t* key, std::string_view value) {
  const std::u16string text = platform::multibyte_to_wide(platform::cp_acp, value);
  return platform::write_private_profile_string(section, key, text.c_str(), file.c_str());
}

std::string tag_from_common_store(const stores& files, std::string_view serial,
                                  const std::function<std::uint32_t()>& random) {
  std::optional<std::string> value = read_store(files.common, rand_key, u"000");
  // When no characters are read, "ZZZ" is returned without trying the other sources or writing
  // anything.
  if (!value) return "ZZZ";
  std::string tag = *value;
  if (!usable(tag)) {
    // The legacy store is read only when the common value is unusable, and nothing is ever written
    // back to it.
    if (auto legacy = read_store(files.legacy, rand_key, u"000")) tag = *legacy;
  }
  // A tag derived from the serial is returned without being stored.
  if (!usable(tag) && !serial.empty()) tag = tag_from_serial(serial);
  if (usable(tag)) return tag;
  tag = random_tag(random);
  // A new random tag is returned only once it is written to the common store; a failed write gives
  // "ZZZ".
  return write_store(files.common, rand_key, tag) ? tag : "ZZZ";
}

std::string tag_from_module_store(const stores& files, const std::function<std::uint32_t()>& random) {
  std::optional<std::string> value = read_store(files.module, rand_key, u"000");
  if (!value) return "ZZZ";
  // The module store keeps its own tag and never consults the legacy store or the serial.
  if (usable(*value)) return *value;
  std::string tag = random_tag(random);
  return write_store(files.module, rand_key, tag) ? tag : "ZZZ";
}

}  // namespace qv::peerid
