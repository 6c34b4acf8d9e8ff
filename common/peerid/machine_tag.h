// The 3-character machine tag of the peer id and the store files that keep it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::peerid {

// Three base-36 digits of n mod 46655, least significant first ("0"-"9", "A"-"Z"): 37 gives
// "110".
std::string base36_tag(std::uint32_t n);
// The tag derived from a (non-empty) serial text.
std::string tag_from_serial(std::string_view serial);

// rand() + rand(), seeded once with the current time.
std::uint32_t default_random();

// The store files (INI, section "peerid"), as Windows-style paths.
struct stores {
  std::u16string common;
  std::u16string module;
  std::u16string legacy;  // read only
};

// The tag kept in the common store (falling back to the legacy store, then to the serial, then
// to a new random tag written to the common store).
std::string tag_from_common_store(const stores& files, std::string_view serial,
                                  const std::function<std::uint32_t()>& random);
// The tag kept in the module store (a new random one written there when it has none).
std::string tag_from_module_store(const stores& files, const std::function<std::uint32_t()>& random);

// Reads "peerid"/key from a store: nullopt when the read returns no characters (an empty value),
// else the value or the default.
std::optional<std::string> read_store(const std::u16string& file, const char16_t* key, const char16_t* def,
                                      std::uint32_t max_chars = 1024);
bool write_store(const std::u16string& file, const char16_t* key, std::string_view value);

}  // namespace qv::peerid
