// A packed UI file (.xar): a zip archive of a package folder's contents, read whole into memory.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace vfs {

class xar_archive {
 public:
  // Reads every regular entry. nullopt when the file is missing, not a zip archive, corrupt, or
  // larger than the limits; never a partial archive.
  static std::optional<xar_archive> load(const std::string& native_path);
  // The same over bytes in memory.
  static std::optional<xar_archive> load_memory(const void* data, std::size_t size);

  // The entry at `relative` ('/' or '\' separated, letter case ignored), or null.
  std::shared_ptr<const std::string> find(std::string_view relative) const;
  std::size_t size() const { return entries_.size(); }
  // The lookup keys of every entry, sorted.
  std::vector<std::string> keys() const;

  // The lookup key of an entry name: separators as '/', no "." components, ASCII lower case.
  // nullopt for names that must never be served: absolute, with a drive, or with "..".
  static std::optional<std::string> entry_key(std::string_view name);

  static constexpr std::size_t max_entry_bytes = 256u << 20;
  static constexpr std::size_t max_total_bytes = 1024u << 20;

 private:
  static std::optional<xar_archive> read_all(::archive* a);
  std::map<std::string, std::shared_ptr<const std::string>> entries_;
};

}  // namespace vfs
