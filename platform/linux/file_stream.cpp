/*
 * Wraps a POSIX file descriptor as a binary stream that either reads or writes, reporting
 * Windows-style error codes, and adds two one-shot helpers that replace a file's contents or
 * append a line to it. A stream owns at most one descriptor at a time. open closes any previous
 * descriptor, a move hands the descriptor over and leaves the source at -1, and the destructor
 * closes it. Failures set the last error and a sticky failed_ flag, which close then reports.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/internal/record_file.h"
#include "platform/path.h"

namespace platform {
namespace {

using posix::retry_eintr;
using posix::write_all;

// Windows tells a missing file (2) from a missing folder (3); errno says ENOENT for both.
void set_open_error(int err, const std::string& native) {
  if (err == ENOENT) {
    set_last_error(posix::missing_path_error(native));
  } else {
    set_last_error_from_errno(err);
  }
}

}  // namespace

file_stream::~file_stream() { close(); }

// The moved-from stream keeps its eof_ and failed_ flags but holds no descriptor, so its
// destructor closes nothing.
file_stream::file_stream(file_stream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), eof_(other.eof_), failed_(other.failed_) {}

file_stream& file_stream::operator=(file_stream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    eof_ = other.eof_;
    failed_ = other.failed_;
  }
  return *this;
}

// Only "rb" and "wb" are accepted. Any other mode, such as "r" or "ab", fails with
// invalid_parameter after the old descriptor has already been closed. "wb" creates the file with
// mode 0644 (before umask) and truncates it.
bool file_stream::open(std::u16string_view path, std::string_view mode) {
  close();
  eof_ = false;
  failed_ = false;
  int flags;
  if (mode == "rb") {
    flags = O_RDONLY;
  } else if (mode == "wb") {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else {
    set_last_error(win_error::invalid_parameter);
    return false;
  }
  if (path.empty()) {
    set_last_error(win_error::path_not_found);
    return false;
  }
  const std::string native = to_native_path(path);
  // O_CLOEXEC keeps the descriptor out of child processes started with exec.
  const int fd = retry_eintr([&] { return ::open(native.c_str(), flags | O_CLOEXEC, 0644); });
  if (fd < 0) {
    set_open_error(errno, native);
    return false;
  }
  struct stat st;
  // Opening a directory read-only succeeds on Linux, so it is detected here and the descriptor is
  // closed again.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    set_last_error(win_error::access_denied);  // what opening a folder as a file gives on Windows
    return false;
  }
  fd_ = fd;
  return true;
}

std::size_t file_stream::read(void* buffer, std::size_t size) {
  if (fd_ < 0) {
    failed_ = true;
    set_last_error(win_error::invalid_handle);
    return 0;
  }
  char* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  // Loops because read may return fewer bytes than asked for. It stops early at end of file
  // (setting eof_) or on error, and returns whatever was read before either.
  while (got < size) {
    const ssize_t n = retry_eintr([&] { return ::read(fd_, p + got, size - got); });
    if (n < 0) {
      failed_ = true;
      set_last_error_from_errno(errno);
      break;
    }
    if (n == 0) {
      eof_ = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool file_stream::write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    failed_ = true;
    set_last_error(win_error::invalid_handle);
    return false;
  }
  if (!write_all(fd_, data, size)) {
    failed_ = true;
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

bool file_stream::close() {
  // Closing twice is harmless; the second call only reports whether any earlier operation failed.
  if (fd_ < 0) return !failed_;
  int r = ::close(std::exchange(fd_, -1));
  // An EINTR from close is not reported as a failure. The descriptor was already taken out of fd_,
  // so it is not closed again.
  if (r != 0 && errno != EINTR) {
    failed_ = true;
    set_last_error_from_errno(errno);
  }
  return !failed_;
}

bool write_file_replacing(std::u16string_view path, std::string_view data) {
  if (path.empty()) {
    set_last_error(win_error::path_not_found);
    return false;
  }
  const std::string native = to_native_path(path);
  struct stat st;
  // A directory at the target gives access_denied before anything is written. Any other state
  // falls through to the write, whose errno is then mapped by set_open_error.
  if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    set_last_error(win_error::access_denied);
    return false;
  }
  if (const int err = posix::write_file_replacing(native, data)) {
    set_open_error(err, native);
    return false;
  }
  return true;
}

bool append_line(std::u16string_view path, std::string_view line) {
  if (path.empty()) {
    set_last_error(win_error::path_not_found);
    return false;
  }
  const std::string native = to_native_path(path);
  // A nonzero return is an errno value. It is mapped like an open failure, so a missing folder and
  // a missing file give different codes.
  if (const int err = detail::append_whole_line(native, line)) {
    set_open_error(err, native);
    return false;
  }
  return true;
}

}  // namespace platform
