// What the updater keeps about the package waiting in its work directory, in its own settings
// rather than beside the package: whoever can write the work directory can replace the package
// or a file next to it, but not this record. A package is run only when it is the one the record
// names, byte for byte, and only a few times: a package whose install never succeeds is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

// Installs tried with one package before it is dropped and "UpdateFailed" reported.
inline constexpr int max_install_attempts = 3;
// Where the record lives in the updater's settings: section = product, this key.
inline constexpr std::u16string_view package_record_key = u"Package";

struct package_record {
  std::u16string path;  // the waiting package (setup_path)
  std::string sha256;   // 64 lower-case hex digits of the bytes that were downloaded and checked
  int attempts = 0;     // installs started with it so far
  bool operator==(const package_record&) const = default;
};

// One line, "<attempts> <sha256> <path>": one settings value, so the record is always written
// whole.
std::u16string format_package_record(const package_record& record);
// nullopt for anything that is not such a line (a digest that is not 64 hex digits, a count
// that is not a small non-negative number, no path).
std::optional<package_record> parse_package_record(std::u16string_view text);

}  // namespace qv::updater
