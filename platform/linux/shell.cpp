/*
 * Emulates shell operations. Programs are started through create_process, while URLs, documents
 * and folders are only recorded in opened.log. Taskbar pins are link files in a pin folder under
 * appdata. Every shell_execute and invoke_item_verb call appends a line to executed.log, and
 * change notifications go to notify.log; the query functions read these record files back.
 * is_internet_connected consults a prefix setting or the kernel route table.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/internal/posix.h"
#include "platform/internal/record_file.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::uint32_t se_ok = 42;
constexpr std::uint32_t se_no_association = 31;
constexpr std::uint32_t se_bad_format = 11;

constexpr std::u16string_view verb_open = u"&Open";
constexpr std::u16string_view verb_pin = u"Pin to tas&kbar";
constexpr std::u16string_view verb_unpin = u"Unpin from tas&kbar";

// Creates the shell log folder on each call, so the first append finds it.
std::string log_path(const char* name) {
  const std::string folder = state_folder() + "/shell";
  make_folders(folder);
  return folder + "/" + name;
}

// Appends one record; processes sharing the prefix append whole lines.
void append_record(const char* name, const std::vector<std::u16string>& fields) {
  detail::append_record(log_path(name), fields);
}

std::vector<std::vector<std::u16string>> read_records(const char* name) {
  return detail::read_record_file(log_path(name));
}

bool is_url(std::u16string_view s) {
  std::size_t colon = s.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return false;  // "C:" is a drive
  for (std::size_t i = 0; i < colon; ++i) {
    char16_t c = s[i];
    // The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
              (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
    if (!ok) return false;
  }
  return true;
}

bool is_program(std::u16string_view path) {
  std::u16string ext = ascii_lower(path_extension(path));
  // A file without an extension counts as a program if it is a regular file with any execute bit
  // set; stat follows links.
  if (ext == u".exe" || ext == u".com") return true;
  struct stat st;
  return ext.empty() && ::stat(to_native_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 0111);
}

// True from version 6.1 up to, but not including, 10.0.
bool pin_verbs_available() { return os_version_at_least(6, 1) && !os_version_at_least(10, 0); }

// The file name an item has among the pins: a link keeps its name, anything else gets ".lnk".
std::u16string pin_name_of(std::u16string_view item) {
  // "C:\a\b.exe" gives "b.exe.lnk", while "x.LNK" stays "x.LNK".
  std::u16string name = path_file_name(item);
  if (ascii_lower(path_extension(name)) != u".lnk") name += u".lnk";
  return name;
}

bool is_pinnable(std::u16string_view item) {
  std::u16string ext = ascii_lower(path_extension(item));
  return ext == u".lnk" || ext == u".exe";
}

std::uint32_t pin(std::u16string_view item) {
  if (!is_file(item)) return win_error::file_not_found;
  const std::u16string target = path_join_unlimited(taskbar_pin_folder(), pin_name_of(item));
  bool ok;
  // A link is copied as it is; anything else gets a new shell link whose target is the item.
  if (ascii_lower(path_extension(item)) == u".lnk") {
    ok = copy_file(item, target, false);
  } else {
    shell_link link;
    link.target = std::u16string(item);
    ok = save_shell_link(target, link);
  }
  return ok ? se_ok : get_last_error();
}

std::uint32_t unpin(std::u16string_view item) {
  if (!path_exists(item)) return win_error::file_not_found;
  const std::u16string target = path_join_unlimited(taskbar_pin_folder(), pin_name_of(item));
  // A missing pin counts as success, so unpinning twice returns se_ok both times.
  if (is_file(target) && !delete_file(target)) return get_last_error();
  return se_ok;
}

std::uint32_t missing_code(std::u16string_view path) {
  return posix::missing_path_error(to_native_path(path));
}

shell_execute_result run_open(std::u16string_view file, std::u16string_view parameters,
                              std::u16string_view folder) {
  shell_execute_result r;
  // URLs are only logged and are not checked for existence.
  if (is_url(file)) {
    append_record("opened.log", {std::u16string(file), std::u16string(parameters)});
    r.code = se_ok;
    return r;
  }
  if (!path_exists(file)) {
    r.code = missing_code(file);
    return r;
  }
  // Folders and non-program files are logged as opened rather than launched.
  if (is_directory(file) || !is_program(file)) {
    append_record("opened.log", {std::u16string(file), std::u16string(parameters)});
    r.code = se_ok;
    return r;
  }
  // The command line is the quoted program path followed by the parameters exactly as given.
  std::u16string line = quote_argument(file);
  if (!parameters.empty()) line += u" " + std::u16string(parameters);
  r.started = create_process(file, line, folder);
  if (!r.started.valid()) {
    std::uint32_t e = get_last_error();
    // A bad executable format maps to the shell's own code; other errors pass through unchanged.
    r.code = e == win_error::bad_exe_format ? se_bad_format : e;
    return r;
  }
  r.code = se_ok;
  return r;
}

}  // namespace

shell_execute_result shell_execute(std::u16string_view verb, std::u16string_view file,
                                   std::u16string_view parameters, std::u16string_view folder,
                                   std::int32_t show) {
  shell_execute_result r;
  // Verbs compare without ASCII case, and an empty verb, "open" and "runas" all take the open
  // path.
  const std::u16string v = ascii_lower(verb);
  if (file.empty()) {
    r.code = win_error::file_not_found;
  } else if (v.empty() || v == u"open" || v == u"runas") {
    r = run_open(file, parameters, folder);
  } else if (v == u"taskbarpin" || v == u"taskbarunpin") {
    r.code = !pin_verbs_available() ? se_no_association : v == u"taskbarpin" ? pin(file) : unpin(file);
  } else {
    // Unknown verbs give se_no_association for an existing file and the missing-path error
    // otherwise.
    r.code = path_exists(file) ? se_no_association : missing_code(file);
  }
  // Every call is logged, failures included, with show and the result code written as decimal
  // text.
  append_record("executed.log", {std::u16string(verb), std::u16string(file), std::u16string(parameters),
                                 std::u16string(folder), utf8_to_utf16(std::to_string(show)),
                                 utf8_to_utf16(std::to_string(r.code))});
  set_last_error(r.ok() ? 0 : r.code);
  return r;
}

std::u16string shell_string(std::uint32_t id) {
  if (id == 5386) return std::u16string(verb_pin);
  if (id == 5387) return std::u16string(verb_unpin);
  return {};
}

std::u16string taskbar_pin_folder() {
  std::u16string folder = path_join_unlimited(
      special_folder(csidl::appdata), u"Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar");
  create_directory_tree(folder);
  return folder;
}

std::vector<std::u16string> pinned_taskbar_items() {
  std::vector<std::u16string> out;
  for (file_search s(path_join_unlimited(taskbar_pin_folder(), u"*")); s.valid(); s.next()) {
    // Only the names of non-folder entries are returned, not full paths.
    if (!(s.current().attributes & file_attribute::directory)) out.push_back(s.current().name);
  }
  return out;
}

std::vector<std::u16string> item_verbs(std::u16string_view path) {
  std::vector<std::u16string> verbs;
  if (!path_exists(path)) return verbs;
  verbs.emplace_back(verb_open);
  // Pin or unpin is offered only for .lnk and .exe files, chosen by whether a pin of that name
  // already exists.
  if (is_file(path) && is_pinnable(path)) {
    const bool pinned = is_file(path_join_unlimited(taskbar_pin_folder(), pin_name_of(path)));
    verbs.emplace_back(pinned ? verb_unpin : verb_pin);
  }
  return verbs;
}

bool invoke_item_verb(std::u16string_view path, std::u16string_view verb_name) {
  std::uint32_t code = se_no_association;
  bool found = false;
  if (!path_exists(path)) {
    code = win_error::file_not_found;
  } else {
    for (const auto& v : item_verbs(path)) {
      // The name must match a label including its '&': "&open" matches "&Open", but "Open" does
      // not.
      if (!ascii_iequals(v, verb_name)) continue;
      found = true;
      if (v == verb_open) {
        code = run_open(path, u"", u"").code;
      } else if (v == verb_pin) {
        code = pin(path);
      } else {
        code = unpin(path);
      }
      break;
    }
  }
  append_record("executed.log", {u"verb:" + std::u16string(verb_name), std::u16string(path), u"", u"", u"",
                                 utf8_to_utf16(std::to_string(found ? code : code))});
  // Codes above 32 count as success, so se_ok passes while se_no_association and error codes up to
  // 32 fail.
  if (code > 32) {
    set_last_error(0);
    return true;
  }
  set_last_error(code);
  return false;
}

std::vector<std::vector<std::u16string>> shell_executed_log() { return read_records("executed.log"); }

std::vector<std::u16string> shell_opened_items() {
  std::vector<std::u16string> out;
  for (auto& fields : read_records("opened.log")) {
    if (!fields.empty()) out.push_back(std::move(fields[0]));
  }
  return out;
}

void shell_change_notify(std::uint32_t event, std::u16string_view path) {
  char hex[16];
  // The event is written as eight uppercase hex digits, which shell_change_notifications reads
  // back in base 16.
  std::snprintf(hex, sizeof hex, "%08X", event);
  append_record("notify.log", {utf8_to_utf16(hex), std::u16string(path)});
}

std::vector<shell_notification> shell_change_notifications() {
  std::vector<shell_notification> out;
  for (auto& fields : read_records("notify.log")) {
    // Lines with fewer than two fields are skipped.
    if (fields.size() < 2) continue;
    out.push_back({static_cast<std::uint32_t>(std::stoul(utf16_to_utf8(fields[0]), nullptr, 16)),
                   std::move(fields[1])});
  }
  return out;
}

bool has_default_route_up(std::string_view routes, bool (*interface_up)(std::string_view)) {
  std::istringstream in{std::string(routes)};
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags;
    // Lines with fewer than four fields are skipped, and only the first four fields are read.
    if (!(fields >> iface >> destination >> gateway >> flags)) continue;
    // Only a non-loopback default route, with destination all zeros, is considered.
    if (iface == "lo" || destination != "00000000") continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if ((f & 0x1) == 0) continue;  // RTF_UP
    if (interface_up(iface)) return true;
  }
  return false;
}

bool is_internet_connected() {
  // The "connected" setting overrides detection: "1" means connected, and any other value means
  // not connected.
  if (auto v = prefix_setting("connected")) return *v == "1";
  std::ifstream in("/proc/net/route");
  std::stringstream text;
  // A missing route file reads as empty text, which gives false.
  text << in.rdbuf();
  return has_default_route_up(text.str(), [](std::string_view name) {
    std::ifstream state("/sys/class/net/" + std::string(name) + "/operstate");
    std::string s;
    state >> s;
    // An interface whose operstate is "unknown" also counts as up.
    return s == "up" || s == "unknown";
  });
}

}  // namespace platform
