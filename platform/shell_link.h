// Shell links (IShellLinkW + IPersistFile): save with target, arguments, icon, working
// folder, description and show command; read back; delete.
//
// A link is a UTF-8 text file (under the link's own name, e.g. "TovrinBexmere.lnk"):
//
//   [Shell Link]
//   Target=C:\Program Files\Tovrin\Bexmere\Program\QVBexmere.exe
//   Arguments=
//   WorkingDirectory=
//   Description=
//   IconLocation=
//   IconIndex=0
//   ShowCommand=1
//
// Lines end in CR LF. In values '%', CR and LF are written as %25, %0D and %0A; nothing else
// is escaped, so Windows paths stand as they are. Unknown keys are ignored when reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct shell_link {
  std::u16string target;
  std::u16string arguments;
  std::u16string working_directory;
  std::u16string description;
  std::u16string icon_path;
  std::int32_t icon_index = 0;
  std::int32_t show_command = 1;  // SW_SHOWNORMAL
  bool operator==(const shell_link&) const = default;
};

// Writes the link (temporary file, then renamed into place). The folder must exist (3
// otherwise); an existing link is replaced.
bool save_shell_link(std::u16string_view link_path, const shell_link& link);
// Reads a link back: nullopt with 2/3 when missing, 13 (invalid data) when the file is not a
// link of this format.
std::optional<shell_link> load_shell_link(std::u16string_view link_path);
// Deletes the link file (DeleteFileW).
bool delete_shell_link(std::u16string_view link_path);

}  // namespace platform
