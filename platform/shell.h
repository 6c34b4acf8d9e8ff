// The shell's services the product uses: ShellExecute (programs, documents, URLs, verbs),
// taskbar pins and an item's verb list, change notifications, the connected state.
//
// Nothing here opens a real browser or touches a real desktop. What the shell was asked to do
// is recorded in the prefix, one tab-separated line per request, for tests to read:
//   <state folder>/shell/executed.log   every shell_execute: verb, file, parameters, folder,
//                                       show command, result
//   <state folder>/shell/opened.log     documents, folders and URLs handed to their "program"
//   <state folder>/shell/notify.log     change notifications: event (hex), path
// Taskbar pins are link files in the user's "...\Quick Launch\User Pinned\TaskBar" folder, as
// on Windows, so pinned_taskbar_items() is what that folder holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace show_command {
inline constexpr std::int32_t hide = 0;
inline constexpr std::int32_t normal = 1;
}  // namespace show_command

struct shell_execute_result {
  // Above 32 on success (42); else 2 file not found, 3 path not found, 5 access denied,
  // 11 bad format, 31 no association (also for a verb the item does not have).
  std::uint32_t code = 0;
  process started;  // the program's process, when one was started
  bool ok() const { return code > 32; }
};

// ShellExecuteExW. verb empty or "open": a program (".exe" or any executable file) is started
// with `parameters` as its arguments in `folder` (ours when empty); a URL ("scheme:...") and
// any other existing document or folder is recorded as opened. "taskbarpin"/"taskbarunpin"
// pin or unpin an existing item on Windows NT 6.1 to 6.3; Windows 10 has these verbs no more
// (31). Every call is recorded in executed.log.
shell_execute_result shell_execute(std::u16string_view verb, std::u16string_view file,
                                   std::u16string_view parameters, std::u16string_view folder,
                                   std::int32_t show);

// The texts the shell loads from its string table: 5386 "Pin to tas&kbar", 5387 "Unpin from
// tas&kbar"; empty for another id.
std::u16string shell_string(std::uint32_t id);
// The verbs of an item as the shell's folder view lists them: "&Open" for every existing item,
// and for a link or program "Pin to tas&kbar" or, when pinned, "Unpin from tas&kbar". Empty
// when the item does not exist.
std::vector<std::u16string> item_verbs(std::u16string_view path);
// Runs the verb of the item whose name equals `verb_name` without regard to case. False (31)
// when the item has no such verb, 2 when the item does not exist.
bool invoke_item_verb(std::u16string_view path, std::u16string_view verb_name);
// The folder of taskbar pins and the file names in it.
std::u16string taskbar_pin_folder();
std::vector<std::u16string> pinned_taskbar_items();

// What the shell recorded (each line's tab-separated fields).
std::vector<std::vector<std::u16string>> shell_executed_log();
std::vector<std::u16string> shell_opened_items();

namespace shcne {
inline constexpr std::uint32_t create = 0x2;
inline constexpr std::uint32_t del = 0x4;
inline constexpr std::uint32_t mkdir = 0x8;
inline constexpr std::uint32_t updatedir = 0x1000;
inline constexpr std::uint32_t updateitem = 0x2000;
inline constexpr std::uint32_t assocchanged = 0x08000000;
}  // namespace shcne
// SHChangeNotify with a path item.
void shell_change_notify(std::uint32_t event, std::u16string_view path);
struct shell_notification {
  std::uint32_t event = 0;
  std::u16string path;
};
std::vector<shell_notification> shell_change_notifications();

// IsNetworkAlive / InternetGetConnectedState: the prefix setting "connected" ("1" or "0")
// when made; otherwise true when an interface other than loopback is up and a default route
// goes through it.
bool is_internet_connected();
// The rule behind it, on the text of /proc/net/route and a test for an interface being up.
bool has_default_route_up(std::string_view proc_net_route, bool (*interface_up)(std::string_view name));

}  // namespace platform
