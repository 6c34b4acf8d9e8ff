// The shell's special folders (SHGetFolderPathW with CSIDL numbers, SHGetKnownFolderPath with
// folder ids) and the temporary folder (GetTempPathW).
//
// With a prefix the folders form a Windows-like tree under <prefix>/drive_c and are given as
// "C:\..." paths (path.h maps them back):
//   C:\Program Files, C:\ProgramData, C:\windows, C:\windows\system32,
//   C:\users\<user>\{Desktop, Documents, AppData\Roaming, AppData\Local, AppData\LocalLow,
//                    AppData\Local\Temp}, C:\users\Public\{Desktop, Documents}
//   start menus under AppData\Roaming\Microsoft\Windows\Start Menu\Programs (user) and
//   C:\ProgramData\Microsoft\Windows\Start Menu\Programs (all users).
// <user> is the prefix setting "user_name", else the login name. Without a prefix, the user's
// folders are the XDG ones (desktop and documents from user-dirs.dirs, roaming data in
// $XDG_CONFIG_HOME, local data in $XDG_DATA_HOME, temp in $TMPDIR) and the machine-wide ones lie
// under the state folder's drive_c, never in the real system folders.
//
// Every folder given out exists: it is created on first request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

namespace csidl {
inline constexpr int desktop = 0x0000;   // the desktop (as a file-system folder)
inline constexpr int programs = 0x0002;  // user start menu\Programs
inline constexpr int personal = 0x0005;  // user documents
inline constexpr int startup = 0x0007;   // user start menu\Programs\Startup
inline constexpr int start_menu = 0x000b;
inline constexpr int desktop_directory = 0x0010;  // user desktop
inline constexpr int common_start_menu = 0x0016;
inline constexpr int common_programs = 0x0017;
inline constexpr int common_startup = 0x0018;
inline constexpr int common_desktop_directory = 0x0019;
inline constexpr int appdata = 0x001a;  // user roaming application data
inline constexpr int local_appdata = 0x001c;
inline constexpr int common_appdata = 0x0023;
inline constexpr int windows = 0x0024;
inline constexpr int system = 0x0025;
inline constexpr int program_files = 0x0026;
inline constexpr int program_files_common = 0x002b;
inline constexpr int common_documents = 0x002e;
inline constexpr int profile = 0x0028;
inline constexpr int flag_create = 0x8000;  // accepted and ignored: folders always exist
}  // namespace csidl

// The folder of a CSIDL, without a trailing separator; empty (last error 87, invalid
// parameter) for a number this layer does not know.
std::u16string special_folder(int csidl);
// SHGetFolderPathW-style: S_OK (0) and the folder, or E_INVALIDARG (0x80070057) for an unknown
// number.
std::uint32_t get_folder_path(int csidl, std::u16string& out);

enum class known_folder { program_data, local_app_data_low, roaming_app_data, quick_launch, public_folder };

// The folder id in registry format, e.g. "{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}".
std::u16string_view known_folder_id(known_folder f);
std::optional<known_folder> known_folder_from_id(std::u16string_view id);

// Whether the system has SHGetKnownFolderPath: from Windows NT 6.0 on (see system_info.h).
bool known_folders_available();
// The folder, or nullopt when the system has no known folders (last error 127, procedure not
// found).
std::optional<std::u16string> known_folder_path(known_folder f);

// GetWindowsDirectoryW: the folder of csidl::windows (C:\windows with a prefix), without a
// trailing separator; it exists.
std::u16string windows_directory();

// GetTempPathW: the temporary folder with a trailing separator.
std::u16string temp_path();

// The user name the folders are made with.
std::string folder_user_name();

}  // namespace platform
