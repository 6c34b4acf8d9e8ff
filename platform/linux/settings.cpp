#include "platform/settings.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/internal/posix.h"
#include "platform/prefix.h"

namespace platform {
namespace {

std::string settings_file() { return state_folder() + "/settings.ini"; }

std::map<std::string, std::string, std::less<>> load(const std::string& file) {
  std::map<std::string, std::string, std::less<>> out;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || line[0] == '#') continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

bool valid_text(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

std::optional<std::string> prefix_setting(std::string_view name) {
  auto all = load(settings_file());
  auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

bool set_prefix_setting(std::string_view name, std::optional<std::string_view> value) {
  if (name.empty() || name.find('=') != std::string_view::npos || !valid_text(name)) return false;
  if (value && !valid_text(*value)) return false;
  const std::string file = settings_file();
  // Serialises writers of the settings file (in this and other processes).
  posix::exclusive_file_lock lock(file + ".lock");
  auto all = load(file);
  if (value) {
    all[std::string(name)] = std::string(*value);
  } else if (auto it = all.find(name); it != all.end()) {
    all.erase(it);
  }
  std::string text;
  for (const auto& [k, v] : all) text += k + '=' + v + '\n';
  return posix::write_file_replacing(file, text) == 0;
}

}  // namespace platform
