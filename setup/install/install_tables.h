// The four static tables that drive an install: what to remove, what to copy, which shortcuts
// to make and which registry values to write. Text fields hold ${...} variables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::install {

struct RemoveEntry {
  std::u16string_view path;
  std::vector<std::u16string_view> exclusions;  // file names kept (compared without case)
  std::int32_t delete_later;                    // schedule for restart when it cannot go now
  std::int32_t remove_directories;              // remove the emptied directories too
  std::int32_t is_file;
};

struct CopyEntry {
  std::u16string_view source;
  std::u16string_view target;
  std::vector<std::u16string_view> exclusions;
  std::int32_t overwrite;
  std::int32_t is_file;
};

struct ShortcutEntry {
  std::u16string_view link_path;
  std::u16string_view target_path;
  std::u16string_view arguments;
  std::u16string_view icon_path;
  std::u16string_view working_directory;
  std::u16string_view description;
  std::int32_t icon_index;
  std::int32_t show_command;
  std::int32_t delete_flag;
};

struct RegistryEntry {
  std::u16string_view root;
  std::u16string_view key;
  std::u16string_view value;  // empty: the key's default value
  std::u16string_view text_data;
  std::uint32_t number_data;
  std::int32_t type;  // 1 = text, 4 = 32-bit number
  std::int32_t skip;
};

inline constexpr std::int32_t kRegText = 1;
inline constexpr std::int32_t kRegDword = 4;

const std::vector<RemoveEntry>& GetRemoveTable();
const std::vector<CopyEntry>& GetCopyTable();
const std::vector<ShortcutEntry>& GetShortcutTable();
const std::vector<RegistryEntry>& GetRegistryTable();

}  // namespace qv::install
