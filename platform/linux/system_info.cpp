/*
 * Answers system questions from prefix settings and the file system. The reported OS version comes
 * from the "os_version" setting, matched exactly against a fixed table, and the administrator flag
 * comes from another setting. Two paths share a root when stat reports the same device number for
 * each path or its nearest existing parent. set_os_version accepts only major.minor pairs present
 * in the table, so a value it stores always parses again.
 */
#include "platform/system_info.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/path.h"
#include "platform/settings.h"
#include "platform/special_folders.h"

namespace platform {
namespace {

struct known_version {
  std::uint32_t major, minor, build;
};
constexpr known_version known_versions[] = {
    {5, 1, 2600}, {6, 0, 6002}, {6, 1, 7601}, {6, 2, 9200}, {6, 3, 9600}, {10, 0, 19045},
};

// Exact text match only: "6.1" finds its entry and takes the build number from the table, while
// "6.1.7601" or " 6.1" yield nullopt.
std::optional<os_version_info> parse_version(const std::string& text) {
  for (const auto& v : known_versions) {
    if (text == std::to_string(v.major) + "." + std::to_string(v.minor))
      return os_version_info{v.major, v.minor, v.build};
  }
  return std::nullopt;
}

// The device of the path, or of its nearest existing parent.
std::optional<std::uint64_t> device_of(std::u16string_view path) {
  std::string native = to_native_path(path);
  while (!native.empty()) {
    struct stat st;
    if (::stat(native.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_dev);
    auto slash = native.find_last_of('/');
    if (slash == std::string::npos) {
      native = ".";
      if (::stat(native.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_dev);
      return std::nullopt;
    }
    // Drops the last component: "/a/b" becomes "/a", "/a" becomes "/", and "/" becomes empty,
    // which ends the loop. A relative path with no slash falls back to "." above.
    native = slash == 0 ? (native == "/" ? std::string() : std::string("/")) : native.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace

os_version_info os_version() {
  if (auto text = prefix_setting("os_version")) {
    if (auto v = parse_version(*text)) return *v;
  }
  // A missing or unrecognized setting gives a default-constructed version.
  return {};
}

bool set_os_version(std::uint32_t major, std::uint32_t minor) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (!parse_version(text)) return false;
  return set_prefix_setting("os_version", text);
}

bool os_version_at_least(std::uint32_t major, std::uint32_t minor) {
  auto v = os_version();
  return v.major > major || (v.major == major && v.minor >= minor);
}

std::uint32_t os_platform_id() { return ver_platform::win32_nt; }

bool is_administrator() {
  auto v = prefix_setting("administrator");
  // An absent setting counts as administrator; only the exact text "0" turns it off.
  return !v || *v != "0";
}

bool set_administrator(bool on) { return set_prefix_setting("administrator", on ? "1" : "0"); }

bool path_is_same_root(std::u16string_view a, std::u16string_view b) {
  if (a.empty() || b.empty()) return false;
  auto da = device_of(a);
  auto db = device_of(b);
  return da && db && *da == *db;
}

bool path_is_on_system_root(std::u16string_view path) {
  return path_is_same_root(path, special_folder(csidl::system));
}

}  // namespace platform
