// What the Linux file operations share between their files (linux/file_ops.cpp, share_modes.cpp,
// pending_operations.cpp, file_search.cpp). Only platform/linux includes this.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/completion_port.h"
#include "platform/file_ops.h"
#include "platform/internal/posix.h"

namespace platform::detail {

// What a file opened with flags carries beside its descriptor.
struct file_extras {
  bool overlapped = false;
  bool inheritable = false;
  // delete_on_close: the path and the identity of the file it named when opened.
  bool delete_on_close = false;
  std::string native_path;
  dev_t device = 0;
  ino_t inode = 0;
  // The port the file is associated with (completion_port::associate).
  completion_port::io_association port;
};

// Set the thread's last error and return false.
bool fail(std::uint32_t code);
bool fail_errno(int err);
// ENOENT becomes 2 or 3 (missing_path_error), anything else its Windows error.
bool fail_errno_at(int err, const std::string& native);

// Tests the open handles of the file of `fd` against a new one with this access and share,
// then records the new one's claims on `fd`. False (sharing violation) on a conflict.
bool claim_share(int fd, std::uint32_t access, std::uint32_t share);

// A descriptor that holds a share claim on an existing file for the length of an operation.
class share_claim {
 public:
  // 0 when claimed, else the Windows error.
  std::uint32_t take(const std::string& native, std::uint32_t access, std::uint32_t share);
  int fd() const { return fd_.get(); }

 private:
  posix::unique_fd fd_;
};

// FILETIME of a time stamp, and the Windows attributes of a file called `name`.
std::uint64_t to_filetime(const timespec& ts);
std::uint32_t attributes_of(const struct stat& st, std::u16string_view name);

// Appends a delay-until-reboot operation to the prefix's pending list (empty target: delete).
bool record_pending(std::u16string_view source, std::u16string_view target);

}  // namespace platform::detail
