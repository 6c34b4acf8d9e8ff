// The stub's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace stub {

struct stub_options {
  bool silent = false;                        // "/S" (any case) or "-silent"
  std::optional<std::u16string> install_dir;  // -InstallDir:"dir"
  std::optional<std::u16string> work_dir;     // -WorkDir:"dir" (bare stub only)
  bool keep_work_dir = false;                 // -KeepWorkDir: leave the unpacked folder behind
  bool unpack_first = false;                  // -UnpackFirst: unpack everything before the UI starts
  // What the installer library gets: every argument but -InstallDir, -WorkDir, -KeepWorkDir
  // and -UnpackFirst, joined Windows-style (quoted when it holds a blank or a quote).
  std::u16string passed_on;
};

stub_options parse_command_line(const std::vector<std::u16string>& args);

// One argument as it appears in a Windows command line.
std::u16string quote_argument(const std::u16string& arg);

}  // namespace stub
