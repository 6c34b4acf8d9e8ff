/*
 * Keeps prefix settings as name=value lines in settings.ini under the state folder. A read parses
 * the whole file without locking. A write takes an exclusive flock on a separate .lock file,
 * reloads the file, changes the map and renames a per-process temporary file over the original, so
 * each writer starts from the latest content.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/prefix.h"

namespace platform {
namespace {

std::string settings_file() { return state_folder() + "/settings.ini"; }

// A missing file gives an empty map; CR before LF is dropped; lines without '=', starting with '='
// or with '#' are skipped; the value keeps any later '='; a repeated name keeps its last value.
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

// Serialises writers of the settings file (in this and other processes).
class file_lock {
 public:
  // fd_ below 0 means the open failed and no lock is held; closing the descriptor in the
  // destructor releases the flock.
  explicit file_lock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~file_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;

 private:
  int fd_;
};

// Records are one per line, so text containing CR or LF would split a record.
bool valid_text(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

std::optional<std::string> prefix_setting(std::string_view name) {
  auto all = load(settings_file());
  auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

bool set_prefix_setting(std::string_view name, std::optional<std::string_view> value) {
  // load splits at the first '=', so a name containing it could not be read back as written.
  if (name.empty() || name.find('=') != std::string_view::npos || !valid_text(name)) return false;
  if (value && !valid_text(*value)) return false;
  const std::string file = settings_file();
  file_lock lock(file + ".lock");
  auto all = load(file);
  if (value) {
    all[std::string(name)] = std::string(*value);
  } else if (auto it = all.find(name); it != all.end()) {
    all.erase(it);
  }
  // The process id keeps temporary files of different processes apart.
  const std::string tmp = file + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& [k, v] : all) out << k << '=' << v << '\n';
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  // rename replaces the file in one step, so a reader sees either the old or the new content.
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

}  // namespace platform
