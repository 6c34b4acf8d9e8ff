/*
 * Flushes single files or folders to disk with fsync. Also resolves paths to an absolute form
 * through realpath, even when the tail of the path does not exist yet. Every path is first
 * converted with to_native_path. sync_native opens, syncs and closes in one call, so no descriptor
 * outlives it. final_path works on the component lists that components produces.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/error.h"
#include "platform/path.h"

namespace platform {
namespace {

bool sync_native(const std::string& native, int flags) {
  int fd = ::open(native.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    // A missing path maps to file_not_found explicitly; every other errno goes through
    // win_error_from_errno.
    set_last_error(errno == ENOENT ? win_error::file_not_found : win_error_from_errno(errno));
    return false;
  }
  int rc = ::fsync(fd);
  // Saved before close, which may change errno.
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) {  // EINVAL: a file system without sync (nothing to wait for)
    set_last_error(win_error_from_errno(err));
    return false;
  }
  set_last_error(0);
  return true;
}

// Splits a native path into its components ("" for the root).
std::vector<std::string> components(const std::string& native) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < native.size()) {
    while (i < native.size() && native[i] == '/') ++i;
    std::size_t j = native.find('/', i);
    if (j == std::string::npos) j = native.size();
    // Empty pieces from repeated or trailing slashes are dropped, so "/a//b/" gives {"a","b"} and
    // "/" gives an empty list.
    if (j > i) out.push_back(native.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

bool flush_file(std::u16string_view path) { return sync_native(to_native_path(path), O_RDONLY); }

bool flush_folder(std::u16string_view path) {
  return sync_native(to_native_path(path), O_RDONLY | O_DIRECTORY);
}

// Relative paths are anchored at the current directory first. If getcwd fails, or even "/" cannot
// be resolved, the result is an empty string.
std::u16string final_path(std::u16string_view path) {
  if (path.empty()) return std::u16string();
  std::string native = to_native_path(path);
  if (native.empty() || native[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::u16string();
    native = std::string(cwd) + "/" + native;
  }
  // Resolve the longest existing part, then add the rest lexically.
  std::vector<std::string> parts = components(native);
  std::vector<std::string> rest;
  std::string resolved;
  // Drops components from the end until realpath succeeds. For example, with "/home/u/new/x.txt"
  // where only "/home/u" exists, head resolves at "/home/u" and rest becomes {"new","x.txt"}.
  for (;;) {
    std::string head;
    for (const auto& p : parts) head += "/" + p;
    if (head.empty()) head = "/";
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf)) {
      resolved = buf;
      break;
    }
    if (parts.empty()) return std::u16string();
    rest.insert(rest.begin(), parts.back());
    parts.pop_back();
  }
  std::vector<std::string> out = components(resolved);
  for (const auto& p : rest) {
    // The unresolved tail is applied as text: "." is skipped and ".." removes one resolved
    // component, never going above the root.
    if (p == ".") continue;
    if (p == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  std::string text;
  for (const auto& p : out) text += "/" + p;
  if (text.empty()) text = "/";
  return from_native_path(text);
}

// lstat inspects the link itself rather than its target; any lstat failure answers false.
bool is_symbolic_link(std::u16string_view path) {
  struct stat st;
  return ::lstat(to_native_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace platform
