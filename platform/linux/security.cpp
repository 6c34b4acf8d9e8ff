/*
 * Gives everyone full access to a file or a folder tree, and "Everyone" is the only trustee
 * accepted. The root, and for a folder every entry below it, get their permission bits widened by
 * open_up. Folders also get a default access list, so later entries inherit rwx for all. Symbolic
 * links are neither changed nor followed, and the first error met is reported after the walk.
 */
#include "platform/security.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::uint32_t none_mapped = 1332;

// The minimal POSIX access list rwx for owner, group and other, in the kernel's xattr form:
// a version word, then (tag, permissions, id) entries.
void set_default_acl(const std::string& folder) {
  struct entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  };
  struct acl {
    std::uint32_t version = 2;
    entry entries[3] = {{0x01, 7, 0xFFFFFFFFu}, {0x04, 7, 0xFFFFFFFFu}, {0x20, 7, 0xFFFFFFFFu}};
  } a;
  // Three 8-byte entries follow the 4-byte version, giving 28 bytes with no padding.
  static_assert(sizeof(acl) == 4 + 3 * 8);
  // File systems without access lists refuse it; the permission bits stand alone then.
  ::setxattr(folder.c_str(), "system.posix_acl_default", &a, sizeof a, 0);
}

int open_up(const std::string& native, const struct stat& st) {
  // Existing bits are kept and only added to. A folder gets rwx for all plus set-group-ID. A file
  // gets rw for all, and gets group and other execute only if the owner has execute: 0700 becomes
  // 0777 and 0600 becomes 0666.
  mode_t mode = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) {
    mode |= 0777 | S_ISGID;
  } else {
    mode |= 0666;
    if (mode & 0100) mode |= 0011;
  }
  if (::chmod(native.c_str(), mode) != 0) return errno;
  if (S_ISDIR(st.st_mode)) set_default_acl(native);
  return 0;
}

}  // namespace

std::uint32_t grant_full_access(std::u16string_view path, std::u16string_view trustee) {
  if (!ascii_iequals(trustee, std::u16string_view(u"Everyone"))) {
    set_last_error(none_mapped);
    return none_mapped;
  }
  const std::string root = to_native_path(path);
  struct stat st;
  // An empty path gives path_not_found; for a missing root, missing_path_error may refine the
  // code.
  if (path.empty() || ::lstat(root.c_str(), &st) != 0) {
    std::uint32_t e = path.empty() ? win_error::path_not_found : win_error_from_errno(errno);
    if (e == win_error::file_not_found) e = posix::missing_path_error(root);
    set_last_error(e);
    return e;
  }
  int first_error = S_ISLNK(st.st_mode) ? 0 : open_up(root, st);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    // Each folder is opened up when it is visited, before the iterator descends into it. Iteration
    // stops at the first iterator error, which is kept only if nothing failed earlier.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string p = it->path().string();
      struct stat est;
      if (::lstat(p.c_str(), &est) != 0 || S_ISLNK(est.st_mode)) continue;  // links are never followed
      int e = open_up(p, est);
      if (e && !first_error) first_error = e;
    }
    if (ec && !first_error) first_error = ec.value();
  }
  std::uint32_t r = first_error ? win_error_from_errno(first_error) : win_error::success;
  set_last_error(r);
  return r;
}

}  // namespace platform
