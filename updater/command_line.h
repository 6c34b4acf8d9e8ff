// The updater's command line: what the client passes in, and the command lines the updater
// builds for its own restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

// Values of one parsed command line. Empty text means the key was not given.
struct command_line {
  bool initial_start = false;                      // "-start:" equal to "init", without case
  std::u16string mode = u"manual";                 // "-mode:", "manual" when absent
  std::u16string xml;                              // "-xml:"
  std::u16string module;                           // "-module:"
  std::u16string product;                          // "-product:"
  std::u16string name;                             // "-name:"
  std::u16string version;                          // "-version:", passed on only
  std::optional<std::u16string> pid_text;          // "-Pid:" as given
  std::optional<std::u16string> download_ok_text;  // "-download_ok:" as given
  std::uint32_t pid = 0;
  int download_ok = 0;
};

// Every argument (argv[0] included) is matched against the keys in a fixed order; the first key
// the argument contains decides, and the value is the text after the key's length. Later
// arguments override earlier ones; arguments with no key are ignored.
command_line parse_command_line(const std::vector<std::u16string>& args);

// _wtoi: leading blanks, an optional sign, decimal digits up to the first other character;
// saturates instead of overflowing.
int wide_to_int(std::u16string_view text);

// The values every restart command line carries.
struct restart_values {
  std::u16string module;
  std::u16string xml;
  std::u16string product;
  std::u16string name;
  std::u16string version;  // the module's file version, not the "-version:" text
};

// A program path as it stands at the head of a command line. A path with a blank or tab is
// quoted: unquoted, the system's search would try "C:\Documents" before
// "C:\Documents and Settings\...\QVBexmereLiveUD.exe" and could start a planted program.
std::u16string program_on_command_line(std::u16string_view path);

// Command line of the restart into the temporary copy.
std::u16string temp_copy_command_line(std::u16string_view temp_exe_path, std::u16string_view mode,
                                      const restart_values& values,
                                      const std::optional<std::u16string>& download_ok_text,
                                      const std::optional<std::u16string>& pid_text);

// The relaunches of the updater in the running exe's folder.
struct process_start {
  std::u16string application_name;  // empty: the program is the head of command_line
  std::u16string command_line;
};
process_start auto_relaunch_command(std::u16string_view updater_path, bool initial_start,
                                    const restart_values& values, std::uint32_t current_pid);
process_start manual_relaunch_command(std::u16string_view updater_path, bool initial_start,
                                      const restart_values& values, int download_ok,
                                      std::uint32_t current_pid);

// "{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_" + product + "_" + mode
std::u16string single_instance_mutex_name(std::u16string_view product, std::u16string_view mode);

}  // namespace qv::updater
