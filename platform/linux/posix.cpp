/*
 * Wraps POSIX descriptors and files behind small helpers. unique_fd owns one descriptor, write_all
 * repeats partial writes, and exclusive_file_lock holds a flock on a lock file for its lifetime.
 * write_file_replacing fills a temporary file beside the target and renames it over the target, so
 * readers see either the old content or the new, never a mix. missing_path_error chooses
 * file_not_found or path_not_found by whether the parent folder exists.
 */
#include "platform/internal/posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "platform/error.h"

namespace platform::posix {

void unique_fd::reset(int fd) {
  // Resetting to the descriptor already held does not close it.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int unique_fd::close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close reports EINTR: never retry it.
  const int r = ::close(std::exchange(fd_, -1));
  // EINTR counts as success because the descriptor is already released; any other failure returns
  // errno, and fd_ is -1 either way.
  return r == 0 || errno == EINTR ? 0 : errno;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = retry_eintr([&] { return ::write(fd, p, size); });
    if (n < 0) return false;
    // A zero-byte write with data left would loop forever, so it is reported as EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

exclusive_file_lock::exclusive_file_lock(const std::string& path, int open_flags, mode_t mode) {
  // Zero selects O_RDWR; O_CREAT is always added, so the lock file is made on first use.
  if (open_flags == 0) open_flags = O_RDWR;
  fd_.reset(retry_eintr([&] { return ::open(path.c_str(), open_flags | O_CREAT | O_CLOEXEC, mode); }));
  if (!fd_) {
    error_ = errno;
    return;
  }
  // flock blocks until every other open file description on the file drops its lock; on failure
  // held_ stays false and error_ keeps errno.
  if (retry_eintr([&] { return ::flock(fd_.get(), LOCK_EX); }) != 0) {
    error_ = errno;
    return;
  }
  held_ = true;
}

std::string native_parent(const std::string& native) {
  const auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

std::uint32_t missing_path_error(const std::string& native) {
  struct stat st;
  const std::string parent = native_parent(native);
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return win_error::file_not_found;
  return win_error::path_not_found;
}

std::string temp_name_beside(const std::string& native) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[32];
  std::snprintf(buf, sizeof buf, ".qv%012llx.tmp",
                static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
  return native_parent(native) + "/" + buf;
}

int write_file_replacing(const std::string& native, const std::function<int(int fd)>& fill,
                         const replace_options& options) {
  mode_t mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else if (struct stat st; ::stat(native.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  }
  std::string tmp;
  unique_fd out;
  // O_EXCL makes a name clash fail with EEXIST, which draws a fresh name; any other open error
  // returns at once, and 16 clashes in a row give EEXIST.
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    tmp = temp_name_beside(native);
    out.reset(
        retry_eintr([&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
    if (!out && errno != EEXIST) return errno;
  }
  if (!out) return EEXIST;
  int err = fill(out.get());
  // The temporary is created 0600 and gets its final mode only after fill succeeds.
  if (!err && ::fchmod(out.get(), mode) != 0) err = errno;
  if (!err && options.sync && ::fsync(out.get()) != 0) err = errno;
  // A close failure counts only when no earlier step has failed.
  if (const int closed = out.close(); !err) err = closed;
  if (!err) {
    const int rc = options.no_replace
                       ? ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, native.c_str(), RENAME_NOREPLACE)
                       : ::rename(tmp.c_str(), native.c_str());
    if (rc != 0) err = errno;
  }
  // On any failure the temporary is removed and the target is left as it was.
  if (err) ::unlink(tmp.c_str());
  return err;
}

int write_file_replacing(const std::string& native, std::string_view data, const replace_options& options) {
  return write_file_replacing(
      native, [data](int fd) { return write_all(fd, data) ? 0 : errno; }, options);
}

}  // namespace platform::posix
