#include "platform/firewall.h"

#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/internal/record_file.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string list_file() { return state_folder() + "/firewall_authorized_applications"; }

bool reachable() {
  auto v = prefix_setting("firewall_available");
  if (v && *v == "0") {
    set_last_error(win_error::access_denied);
    return false;
  }
  return true;
}

// One entry per line: enabled flag, tab, name, tab, path (UTF-8). Tabs and line ends cannot
// occur in a Windows path or are replaced in the name.
std::string clean(std::u16string_view s) { return detail::flatten_record_field(s); }

}  // namespace

std::optional<std::vector<authorized_application>> firewall_authorized_applications() {
  if (!reachable()) return std::nullopt;
  std::vector<authorized_application> out;
  std::ifstream in(list_file());
  for (std::string line; std::getline(in, line);) {
    std::size_t a = line.find('\t');
    std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    out.push_back({utf8_to_utf16(line.substr(b + 1)), utf8_to_utf16(line.substr(a + 1, b - a - 1)),
                   line.substr(0, a) == "1"});
  }
  return out;
}

std::optional<bool> firewall_is_authorized(std::u16string_view image_path) {
  auto list = firewall_authorized_applications();
  if (!list) return std::nullopt;
  for (const auto& app : *list) {
    if (ascii_iequals(app.image_path, image_path)) return app.enabled;
  }
  return false;
}

bool firewall_add_authorized_application(const authorized_application& app) {
  auto list = firewall_authorized_applications();
  if (!list) return false;
  std::ostringstream text;
  for (const auto& e : *list) {
    if (ascii_iequals(e.image_path, app.image_path)) continue;
    text << (e.enabled ? "1" : "0") << '\t' << clean(e.name) << '\t' << clean(e.image_path) << '\n';
  }
  text << (app.enabled ? "1" : "0") << '\t' << clean(app.name) << '\t' << clean(app.image_path) << '\n';
  return write_file_replacing(from_native_path(list_file()), text.str());
}

}  // namespace platform
