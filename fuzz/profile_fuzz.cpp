// The INI profile reader against arbitrary files (any encoding the bytes claim): enumerating
// sections and keys and reading values never crashes or overruns a buffer of any size, a listed
// key reads back as a value; and a write of a new key (into the first section, and as a new
// section) reads back as written while every value read before reads the same afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "platform/path.h"
#include "platform/profile.h"

namespace {

constexpr std::size_t kMaxNames = 16;

// A '\0'-separated list as the enumerations return it.
std::vector<std::u16string> split_list(const std::u16string& buffer, std::uint32_t n) {
  std::vector<std::u16string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (buffer[i] == u'\0') {
      names.emplace_back(buffer, start, i - start);
      start = i + 1;
    }
  }
  return names;
}

std::vector<std::u16string> list(const char16_t* section, const std::u16string& file, std::size_t file_size) {
  // Room for every name of the file, widened, and the terminators.
  std::u16string buffer(2 * file_size + 8, u'x');
  const auto n = platform::get_private_profile_string(
      section, nullptr, u"", buffer.data(), static_cast<std::uint32_t>(buffer.size()), file.c_str());
  if (n + 2 > buffer.size() || buffer[n] != u'\0') std::abort();
  return split_list(buffer, n);
}

bool usable_name(const std::u16string& s) { return !s.empty() && s.find(u'\0') == std::u16string::npos; }

// Whether the file holds a NUL character (in its own encoding): the '\0'-separated lists cut a
// name with one into pieces that are names of nothing.
bool has_nul(std::string_view bytes) {
  const bool wide = bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
  if (!wide) return bytes.find('\0') != std::string_view::npos;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    if (bytes[i] == '\0' && bytes[i + 1] == '\0') return true;
  return false;
}

using reading = std::tuple<std::u16string, std::u16string, std::u16string>;

std::vector<reading> read_all(const std::u16string& file, std::string_view bytes) {
  const std::size_t file_size = bytes.size();
  const bool pieces = has_nul(bytes);
  std::vector<reading> out;
  std::vector<std::u16string> sections = list(nullptr, file, file_size);
  if (sections.size() > kMaxNames) sections.resize(kMaxNames);
  for (const auto& s : sections) {
    if (!usable_name(s)) continue;
    std::vector<std::u16string> keys = list(s.c_str(), file, file_size);
    if (keys.size() > kMaxNames) keys.resize(kMaxNames);
    for (const auto& k : keys) {
      if (!usable_name(k)) continue;
      auto v = platform::profile_value(file, s, k);
      if (!v && pieces) continue;
      if (!v) std::abort();  // listed, so it is there
      out.emplace_back(s, k, *v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string native = qv_fuzz::scratch() + "/profile.ini";
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  qv_fuzz::write_bytes(native, data);
  const std::u16string file = platform::from_native_path(native);

  // Small buffers: always terminated, never overrun (AddressSanitizer watches the exact size).
  for (std::uint32_t cap = 1; cap <= 4; ++cap) {
    std::vector<char16_t> w(cap, u'x');
    auto n = platform::get_private_profile_string(nullptr, nullptr, u"", w.data(), cap, file.c_str());
    if (n >= cap || w[n] != u'\0') std::abort();
    std::vector<char> a(cap, 'x');
    auto m = platform::get_private_profile_string(nullptr, nullptr, "", a.data(), cap, native.c_str());
    if (m >= cap || a[m] != '\0') std::abort();
  }

  const std::vector<reading> before = read_all(file, data);
  for (const auto& [s, k, v] : before) {
    (void)platform::get_private_profile_int(s.c_str(), k.c_str(), 7, file.c_str());
    std::vector<char16_t> small(3, u'x');
    auto n = platform::get_private_profile_string(s.c_str(), k.c_str(), u"d", small.data(), 3, file.c_str());
    if (n > 2 || small[n] != u'\0' || std::u16string(small.data(), n) != std::u16string(v, 0, 2))
      std::abort();
  }

  // Writes: a new key in the first section, then a new section. Names the file already has are
  // left alone so that the check below stays exact.
  const std::u16string key = u"QvFuzzKey", value = u"fuzz value", section = u"QvFuzzSection";
  std::vector<std::pair<std::u16string, std::u16string>> written;
  // A listed name that is only blanks (a piece of a name cut at a NUL) reads the section with
  // the empty name, which the writer refuses by design.
  const bool writable_first =
      !before.empty() && std::get<0>(before[0]).find_first_not_of(u" \t") != std::u16string::npos;
  if (writable_first && !platform::profile_value(file, std::get<0>(before[0]), key)) {
    // Listed names are trimmed, free of line breaks and ']': a write to them is accepted.
    const std::u16string& first = std::get<0>(before[0]);
    if (!platform::write_private_profile_string(first.c_str(), key.c_str(), value.c_str(), file.c_str()))
      std::abort();
    written.emplace_back(first, key);
  }
  if (!platform::profile_value(file, section, key)) {
    if (!platform::write_private_profile_string(section.c_str(), key.c_str(), value.c_str(), file.c_str()))
      std::abort();
    written.emplace_back(section, key);
  }
  for (const auto& [s, k] : written) {
    auto v = platform::profile_value(file, s, k);
    if (!v || *v != value) std::abort();
  }
  for (const auto& [s, k, v] : before) {
    auto again = platform::profile_value(file, s, k);
    if (!again || *again != v) std::abort();
  }
  return 0;
}
