// A packed UI file (.xar): a zip archive of a package folder's contents, read whole into memory.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vfs {

class xar_archive {
 public:
  // Reads every regular entry. nullopt when the file is missing, not a zip archive, corrupt, or
  // larger than the limits; never a partial archive.
  static std::optional<xar_archive> load(const std::string& native_path);

  // The entry at `relative` ('/' or '\' separated, letter case ignored), or null.
  std::shared_ptr<const std::string> find(std::string_view relative) const;
  std::size_t size() const { return entries_.size(); }

  // The lookup key of an entry name: separators as '/', no "." components, ASCII lower case.
  // nullopt for names that must never be served: absolute, with a drive, or with "..".
  static std::optional<std::string> entry_key(std::string_view name);

  static constexpr std::size_t max_entry_bytes = 256u << 20;
  static constexpr std::size_t max_total_bytes = 1024u << 20;

 private:
  std::map<std::string, std::shared_ptr<const std::string>> entries_;
};

}  // namespace vfs
