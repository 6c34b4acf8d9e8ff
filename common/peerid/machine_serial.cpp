/*
 * Derives a machine serial text, trying the drive's ATA identify data first, then the storage
 * property text, then the volume serial. Identify bytes are read word by word with each byte pair
 * swapped. The property text is hex-decoded when possible, then pair-swapped, trimmed and checked.
 * disk_serial strips every blank from either result, and current_serial adds the volume fallback
 * last.
 */
#include "common/peerid/machine_serial.h"

#include <cstdio>

namespace qv::peerid {
namespace {

std::string without_blanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A blank counts as 0, so the pair "3 " decodes to 0x30, which is the character '0'.
int hex_value(char c) {
  if (c == ' ') return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits to bytes; nullopt when a character is not a digit (or a pair is
// incomplete), or a byte is neither 0 nor printable. A 0 byte ends the text.
std::optional<std::string> decode_hex_pairs(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  bool ended = false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const auto b = static_cast<unsigned char>(hi * 16 + lo);
    // Pairs after the first zero byte are still checked, so a bad digit or unprintable byte there
    // still fails the whole decode.
    if (b == 0) {
      ended = true;
      continue;
    }
    if (!is_printable(b)) return std::nullopt;
    if (!ended) out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace

std::string serial_from_identify(const std::vector<std::uint8_t>& identify) {
  if (identify.size() < 40) return {};
  std::string s;
  // Reads bytes 20 to 39. Each word is stored low byte first, so the odd-indexed byte is pushed
  // before the even one.
  for (std::size_t word = 10; word < 20; ++word) {
    s.push_back(static_cast<char>(identify[word * 2 + 1]));
    s.push_back(static_cast<char>(identify[word * 2]));
  }
  if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
  return without_blanks(std::move(s));
}

std::string serial_from_property_text(std::string_view text) {
  std::string s;
  if (auto decoded = decode_hex_pairs(text)) {
    s = std::move(*decoded);
  } else {
    // When decoding fails, the raw text is used only if every character is printable; otherwise
    // there is no serial.
    for (char c : text)
      if (!is_printable(static_cast<unsigned char>(c))) return {};
    s = std::string(text);
  }
  // Swaps each pair of characters. An odd last character stays put, so "313" becomes "133".
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(' ') - first + 1);
  // Kept only when the first character or the twentieth (index 19) is alphanumeric, so "-.-."
  // gives empty.
  if (!is_alnum(s[0]) && !(s.size() >= 20 && is_alnum(s[19]))) return {};
  return s;
}

std::string disk_serial(platform::machine_facts& machine) {
  if (auto identify = machine.disk_identify_data()) {
    std::string s = serial_from_identify(*identify);
    if (!s.empty()) return s;
  }
  if (auto text = machine.disk_serial_text()) {
    // The property text was only trimmed at its ends, so inner blanks are removed here.
    std::string s = without_blanks(serial_from_property_text(*text));
    if (!s.empty()) return s;
  }
  return {};
}

std::string volume_text(std::uint32_t serial) {
  char text[16];
  // Bytes print least significant first, followed by two zero bytes, so 0xFFFFFFFF gives
  // FFFFFFFF0000. The 12 characters and terminator fit the buffer.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", serial & 0xFF, (serial >> 8) & 0xFF,
                (serial >> 16) & 0xFF, serial >> 24, 0u, 0u);
  return text;
}

std::optional<std::string> volume_fallback(platform::machine_facts& machine) {
  if (auto serial = machine.volume_serial()) return volume_text(*serial);
  return std::nullopt;
}

std::string current_serial(platform::machine_facts& machine) {
  std::string s = disk_serial(machine);
  if (!s.empty()) return s;
  if (auto v = volume_fallback(machine)) return *v;
  return {};
}

}  // namespace qv::peerid
