#include "platform/prefix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace platform {
namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string home() { return env_or("HOME", "/tmp"); }

}  // namespace

std::optional<std::string> prefix_root() {
  const char* v = std::getenv("QV_PREFIX");
  if (!v || !*v) return std::nullopt;
  std::string s(v);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string prefix_drive_folder(char letter) {
  auto root = prefix_root();
  if (!root) return "";
  return *root + "/drive_" + std::string(1, letter);
}

bool make_folders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

std::string state_folder() {
  std::string dir;
  if (auto root = prefix_root()) {
    dir = *root + "/system";
  } else {
    dir = env_or("XDG_DATA_HOME", home() + "/.local/share") + "/qv-platform";
  }
  make_folders(dir);
  return dir;
}

std::string runtime_folder() {
  std::string dir;
  if (auto root = prefix_root()) {
    dir = *root + "/run";
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    dir = std::string(xdg) + "/qv-platform";
  } else {
    dir = "/tmp/qv-platform-" + std::to_string(::getuid());
  }
  make_folders(dir);
  return dir;
}

std::string make_fresh_prefix(std::string_view tag) {
  std::string base = env_or("TMPDIR", "/tmp");
  std::string templ = base + "/qv-prefix-" + std::string(tag) + "-XXXXXX";
  if (!::mkdtemp(templ.data())) return {};
  ::setenv("QV_PREFIX", templ.c_str(), 1);
  return templ;
}

bool remove_tree(const std::string& folder) {
  // Another thread or process may be deleting the same tree (the stub cleans its work folder
  // while the install worker still removes the pre-install folder inside it): entries then
  // vanish under remove_all, which stops at the first such error. Going again finishes the job.
  std::error_code ec;
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::filesystem::remove_all(folder, ec);
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace platform
