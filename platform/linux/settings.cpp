/*
 * Keeps prefix settings as name/value pairs in a record file in the state folder. Reading loads
 * the whole file. Changing a setting reads, edits and rewrites the file under an exclusive lock
 * file, so concurrent writers do not lose each other's changes.
 */
#include "platform/settings.h"

#include <map>

#include "platform/internal/posix.h"
#include "platform/internal/record_file.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string settings_file() { return state_folder() + "/settings.records"; }

std::map<std::string, std::string, std::less<>> load(const std::string& file) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& r : detail::read_record_file(file)) {
    // Only two-field records count, and when a name appears twice the later line wins.
    if (r.size() == 2) out[utf16_to_utf8(r[0])] = utf16_to_utf8(r[1]);
  }
  return out;
}

bool valid_text(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

std::optional<std::string> prefix_setting(std::string_view name) {
  auto all = load(settings_file());
  auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

bool set_prefix_setting(std::string_view name, std::optional<std::string_view> value) {
  // Names must be non-empty and contain no '=', CR or LF; values must contain no CR or LF.
  if (name.empty() || name.find('=') != std::string_view::npos || !valid_text(name)) return false;
  if (value && !valid_text(*value)) return false;
  const std::string file = settings_file();
  // Serialises writers of the settings file (in this and other processes).
  posix::exclusive_file_lock lock(file + ".lock");
  auto all = load(file);
  // A null value removes the name. Removing an absent name still rewrites the file.
  if (value) {
    all[std::string(name)] = std::string(*value);
  } else if (auto it = all.find(name); it != all.end()) {
    all.erase(it);
  }
  std::vector<detail::record> records;
  for (const auto& [k, v] : all) records.push_back({utf8_to_utf16(k), utf8_to_utf16(v)});
  return detail::write_record_file(file, records) == 0;
}

}  // namespace platform
