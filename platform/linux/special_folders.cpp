#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace platform {
namespace {

struct folder_row {
  int csidl;
  const char* relative;  // below drive C:, "%u" standing for the user's folder
};

constexpr const char* roaming = "users\\%u\\AppData\\Roaming";
// special_folder rejects ids that are not listed here. desktop and desktop_directory share one
// path.
constexpr folder_row folder_table[] = {
    {csidl::desktop, "users\\%u\\Desktop"},
    {csidl::desktop_directory, "users\\%u\\Desktop"},
    {csidl::programs, "users\\%u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {csidl::personal, "users\\%u\\Documents"},
    {csidl::startup, "users\\%u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {csidl::start_menu, "users\\%u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {csidl::common_start_menu, "ProgramData\\Microsoft\\Windows\\Start Menu"},
    {csidl::common_programs, "ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {csidl::common_startup, "ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {csidl::common_desktop_directory, "users\\Public\\Desktop"},
    {csidl::appdata, roaming},
    {csidl::local_appdata, "users\\%u\\AppData\\Local"},
    {csidl::common_appdata, "ProgramData"},
    {csidl::windows, "windows"},
    {csidl::system, "windows\\system32"},
    {csidl::program_files, "Program Files"},
    {csidl::program_files_common, "Program Files\\Common Files"},
    {csidl::common_documents, "users\\Public\\Documents"},
    {csidl::profile, "users\\%u"},
};

struct known_row {
  known_folder folder;
  const char16_t* id;
  const char* relative;
};

constexpr known_row known_table[] = {
    {known_folder::program_data, u"{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}", "ProgramData"},
    {known_folder::local_app_data_low, u"{A520A1A4-1780-4FF6-BD18-167343C5AF16}",
     "users\\%u\\AppData\\LocalLow"},
    {known_folder::roaming_app_data, u"{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}", roaming},
    {known_folder::quick_launch, u"{52A4F021-7B75-48A9-9F6B-4B87A210BC8F}",
     "users\\%u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"},
    {known_folder::public_folder, u"{DFDF76A2-C82A-4D63-906A-5644AC457385}", "users\\Public"},
};

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string home() {
  std::string h = env_or("HOME", "");
  if (h.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  // HOME, if set and non-empty, wins over the password database; /tmp is the last resort when
  // neither gives a directory.
  return h.empty() ? "/tmp" : h;
}

// XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Desktop" style values), else ~/<fallback>.
std::string xdg_user_dir(const std::string& name, const std::string& fallback) {
  // A missing file just makes getline fail at once, which leads to the fallback.
  std::ifstream in(env_or("XDG_CONFIG_HOME", home() + "/.config") + "/user-dirs.dirs");
  std::string line, key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    // Only a line that starts with the key at column 0 counts, and the first one giving an
    // absolute path wins.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // A quoted "$HOME/Bureau" becomes home() + "/Bureau". $HOME is expanded only at the start, and
    // a value that is still relative is skipped.
    if (v.rfind("$HOME", 0) == 0) v = home() + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return home() + "/" + fallback;
}

std::string expand_user(const char* relative) {
  std::string r(relative);
  auto at = r.find("%u");
  // Only the first "%u" is replaced; no table entry holds more than one.
  if (at != std::string::npos) r.replace(at, 2, folder_user_name());
  return r;
}

// Without a prefix, the user's folders that XDG names go there; the rest of drive C: lies
// below the state folder.
std::string native_without_prefix(const std::string& relative) {
  const std::string user = "users\\%u\\";
  struct xdg_row {
    const char* windows;
    std::string native;
  };
  const std::string data = env_or("XDG_DATA_HOME", home() + "/.local/share");
  // These rows are rebuilt on every call, so user-dirs.dirs is reread for Desktop and Documents
  // each time.
  const xdg_row rows[] = {
      {"Desktop", xdg_user_dir("DESKTOP", "Desktop")},
      {"Documents", xdg_user_dir("DOCUMENTS", "Documents")},
      {"AppData\\Roaming", env_or("XDG_CONFIG_HOME", home() + "/.config")},
      {"AppData\\LocalLow", data + "/LocalLow"},
      {"AppData\\Local", data},
  };
  std::string native, rest = relative;
  // The match runs on the unexpanded path, so only rows in the current user's folder qualify;
  // users\Public paths fall through to drive_c.
  if (relative.rfind(user, 0) == 0) {
    std::string below = relative.substr(user.size());
    for (const auto& row : rows) {
      std::string w = row.windows;
      // Requiring the exact name, or the name plus a backslash, keeps "AppData\Local" from
      // matching "AppData\LocalLow". For example, "users\%u\AppData\Local\Temp" matches that row
      // with rest "\Temp", which becomes data + "/Temp".
      if (below == w || below.rfind(w + "\\", 0) == 0) {
        native = row.native;
        rest = below.substr(w.size());
        break;
      }
    }
  }
  if (native.empty()) {
    native = state_folder() + "/drive_c/";
    rest = expand_user(relative.c_str());
  }
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  // A separator is added only when neither side brings one, as with drive_c/ plus
  // windows/system32.
  if (!rest.empty() && rest[0] != '/' && native.back() != '/') native += '/';
  return native + rest;
}

// The folder for a path below drive C:, created on the way.
std::u16string make_folder(const char* relative) {
  std::u16string result;
  std::string native;
  if (prefix_root()) {
    result = u"C:\\" + utf8_to_utf16(expand_user(relative));
    native = to_native_path(result);
  } else {
    native = native_without_prefix(relative);
    result = from_native_path(native);
  }
  // The folder is created on every lookup, not only when the caller asks for creation.
  make_folders(native);
  return result;
}

}  // namespace

std::string folder_user_name() {
  if (auto v = prefix_setting("user_name"); v && !v->empty()) return *v;
  // getpwuid's result is shared by every thread: the stub asks here from its unpacking thread
  // while the setup asks from the main thread.
  passwd entry{};
  passwd* pw = nullptr;
  // getpwuid_r needs caller-supplied storage. If it fails or gives an empty name, USER is used,
  // then "user".
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &pw) == 0 && pw && pw->pw_name &&
      *pw->pw_name) {
    return pw->pw_name;
  }
  return env_or("USER", "user");
}

std::u16string windows_directory() { return special_folder(csidl::windows); }

std::u16string special_folder(int id) {
  // flag_create is masked off, so ids with and without it find the same row, and the folder is
  // created either way.
  id &= ~csidl::flag_create;
  for (const auto& row : folder_table) {
    if (row.csidl == id) return make_folder(row.relative);
  }
  set_last_error(win_error::invalid_parameter);
  return {};
}

std::uint32_t get_folder_path(int id, std::u16string& out) {
  std::u16string f = special_folder(id);
  // Any failure of special_folder gives this single nonzero code and leaves out unchanged.
  if (f.empty()) return 0x80070057u;
  out = std::move(f);
  return 0;
}

std::u16string_view known_folder_id(known_folder f) {
  for (const auto& row : known_table) {
    if (row.folder == f) return row.id;
  }
  return {};
}

std::optional<known_folder> known_folder_from_id(std::u16string_view id) {
  for (const auto& row : known_table) {
    // The comparison ignores ASCII case only, and the braces must be present as stored.
    if (ascii_iequals(id, std::u16string_view(row.id))) return row.folder;
  }
  return std::nullopt;
}

bool known_folders_available() { return os_version_at_least(6, 0); }

std::optional<std::u16string> known_folder_path(known_folder f) {
  if (!known_folders_available()) {
    set_last_error(win_error::proc_not_found);
    return std::nullopt;
  }
  for (const auto& row : known_table) {
    if (row.folder != f) continue;
    return make_folder(row.relative);
  }
  set_last_error(win_error::invalid_parameter);
  return std::nullopt;
}

std::u16string temp_path() {
  std::string native;
  if (prefix_root()) {
    // With a prefix, the temporary folder is the user's AppData\Local\Temp inside it.
    std::u16string t = make_folder("users\\%u\\AppData\\Local\\Temp");
    return path_add_trailing_separator(t);
  }
  // Without a prefix, TMPDIR (or /tmp) is used directly instead of the XDG mapping, and the result
  // always ends with a separator.
  native = env_or("TMPDIR", "/tmp");
  make_folders(native);
  return path_add_trailing_separator(from_native_path(native));
}

}  // namespace platform
