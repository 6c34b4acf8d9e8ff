// What the product asks about the machine itself: the Windows version it reports, whether the
// user holds administrator rights, and whether two paths share a volume.
//
// The version and the rights are settings of the prefix ("os_version", "administrator"), so a
// test can take every branch the product has for them:
//   os_version     "5.1", "6.0", "6.1", "6.2", "6.3" or "10.0" (default "10.0")
//   administrator  "1" or "0" (default "1": a setup runs elevated, as its manifest asks)
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct os_version_info {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 19045;
};

// The reported version (GetVersionEx / RtlGetNtVersionNumbers). An unreadable setting gives the
// default.
os_version_info os_version();
bool set_os_version(std::uint32_t major, std::uint32_t minor);
// True when the reported version is at least major.minor.
bool os_version_at_least(std::uint32_t major, std::uint32_t minor);

// GetVersionExW's dwPlatformId. Every version this layer reports is an NT one, so the answer is
// always win32_nt; the product keeps its Windows 9x branches, selected by this number.
namespace ver_platform {
inline constexpr std::uint32_t win32s = 0;
inline constexpr std::uint32_t win32_windows = 1;  // Windows 95, 98, Me
inline constexpr std::uint32_t win32_nt = 2;
}  // namespace ver_platform
std::uint32_t os_platform_id();

// Whether the user may change machine-wide state (registry hives other than the user's own).
bool is_administrator();
bool set_administrator(bool on);

// PathIsSameRoot as this layer realises it: both paths lie on the same file system (device).
// A path that does not exist yet is judged by its nearest existing parent. False when neither
// a path nor any of its parents exists.
bool path_is_same_root(std::u16string_view a, std::u16string_view b);
// path_is_same_root(path, the system folder).
bool path_is_on_system_root(std::u16string_view path);

}  // namespace platform
