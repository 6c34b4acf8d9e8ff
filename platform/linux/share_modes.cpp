// Share modes between the handles of every process of the prefix (see platform/file_ops.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/internal/file_ops_internal.h"
#include "platform/prefix.h"

namespace platform::detail {
namespace {

// Each handle holds shared locks on marker bytes: one per kind of access it has, one per kind
// of access it does not share. Opening tests the opposite markers first. The bytes lie far
// beyond any real file size.
constexpr off_t marker_base = static_cast<off_t>(0x7FFF000000000000LL);
enum marker : int { has_read, has_write, has_delete, denies_read, denies_write, denies_delete };

struct access_kinds {
  bool read, write, del;
};

access_kinds kinds_of_access(std::uint32_t access) {
  return {(access & file_access::read) != 0, (access & file_access::write) != 0,
          (access & file_access::del) != 0};
}

bool marker_taken_by_other(int fd, marker m) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = marker_base + m;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool take_marker(int fd, marker m) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = marker_base + m;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Serialises the test-and-claim step of every open in every process of the prefix.
class share_gate : posix::exclusive_file_lock {
 public:
  share_gate() : exclusive_file_lock(runtime_folder() + "/share-modes.lock") {}
};

}  // namespace

bool claim_share(int fd, std::uint32_t access, std::uint32_t share) {
  access_kinds a = kinds_of_access(access);
  access_kinds s{(share & file_share::read) != 0, (share & file_share::write) != 0,
                 (share & file_share::del) != 0};
  share_gate gate;
  if ((a.read && marker_taken_by_other(fd, denies_read)) ||
      (a.write && marker_taken_by_other(fd, denies_write)) ||
      (a.del && marker_taken_by_other(fd, denies_delete)) ||
      (!s.read && marker_taken_by_other(fd, has_read)) ||
      (!s.write && marker_taken_by_other(fd, has_write)) ||
      (!s.del && marker_taken_by_other(fd, has_delete))) {
    return false;
  }
  // A descriptor opened write-only cannot hold shared locks; such a handle makes no claims.
  if (a.read) take_marker(fd, has_read);
  if (a.write) take_marker(fd, has_write);
  if (a.del) take_marker(fd, has_delete);
  if (!s.read) take_marker(fd, denies_read);
  if (!s.write) take_marker(fd, denies_write);
  if (!s.del) take_marker(fd, denies_delete);
  return true;
}

std::uint32_t share_claim::take(const std::string& native, std::uint32_t access, std::uint32_t share) {
  fd_.reset(posix::retry_eintr([&] { return ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
  if (!fd_ && errno == ELOOP) return 0;  // a symbolic link: nothing to share
  if (!fd_) return errno == ENOENT ? posix::missing_path_error(native) : win_error_from_errno(errno);
  if (!claim_share(fd_.get(), access, share)) return win_error::sharing_violation;
  return 0;
}

}  // namespace platform::detail
