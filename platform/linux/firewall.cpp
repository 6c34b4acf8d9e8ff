/*
 * Keeps an emulated firewall allow-list as a record file in the state folder, one record per
 * application. Reading, querying and adding all go through firewall_authorized_applications. That
 * function first checks the firewall_available prefix setting, and when the setting is "0", each
 * operation fails with access_denied. Adding rewrites the whole file with the new entry last.
 */
#include "platform/firewall.h"

#include "platform/error.h"
#include "platform/internal/record_file.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string list_file() { return state_folder() + "/firewall_authorized_applications"; }

// Any value other than "0", or no setting at all, counts as available.
bool reachable() {
  auto v = prefix_setting("firewall_available");
  if (v && *v == "0") {
    set_last_error(win_error::access_denied);
    return false;
  }
  return true;
}

// The list has always kept names and paths on one line each, tabs and line ends made spaces; that
// stays so, whatever the store could keep.
std::u16string one_line(std::u16string s) {
  for (auto& c : s) {
    if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
  }
  return s;
}

// One record per application: enabled flag ("1" or "0"), name, path.
detail::record as_record(const authorized_application& app) {
  // Read back by index in firewall_authorized_applications: r[0] is the flag, r[1] the name and
  // r[2] the path.
  return {app.enabled ? u"1" : u"0", one_line(app.name), one_line(app.image_path)};
}

}  // namespace

std::optional<std::vector<authorized_application>> firewall_authorized_applications() {
  if (!reachable()) return std::nullopt;
  std::vector<authorized_application> out;
  for (auto& r : detail::read_record_file(list_file())) {
    // Records with fewer than three fields are skipped; extra fields are ignored.
    if (r.size() < 3) continue;
    out.push_back({std::move(r[2]), std::move(r[1]), r[0] == u"1"});
  }
  return out;
}

std::optional<bool> firewall_is_authorized(std::u16string_view image_path) {
  auto list = firewall_authorized_applications();
  if (!list) return std::nullopt;
  for (const auto& app : *list) {
    // Paths compare case-insensitively for ASCII only, and the first match decides. A path that is
    // not listed is reported as false rather than as unknown.
    if (ascii_iequals(app.image_path, image_path)) return app.enabled;
  }
  return false;
}

bool firewall_add_authorized_application(const authorized_application& app) {
  auto list = firewall_authorized_applications();
  if (!list) return false;
  std::vector<detail::record> records;
  for (const auto& e : *list) {
    // Any existing entry with the same path (ASCII case-insensitive) is dropped, so adding an
    // application replaces its old entry and moves it to the end.
    if (!ascii_iequals(e.image_path, app.image_path)) records.push_back(as_record(e));
  }
  records.push_back(as_record(app));
  if (const int err = detail::write_record_file(list_file(), records)) {
    set_last_error_from_errno(err);
    return false;
  }
  return true;
}

}  // namespace platform
