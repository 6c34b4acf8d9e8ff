// The few POSIX idioms the Linux side of platform/ repeats: an owned descriptor, a call retried
// when a signal interrupts it, an exclusive lock on a lock file, the Windows "missing" error of
// a native path, and a file written whole under a temporary name and renamed into place.
// Only platform code includes this header; nothing here is part of the platform interface.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::posix {

// A descriptor closed when it goes out of scope.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held (its close error is lost: use close() where it matters) and takes `fd`.
  void reset(int fd = -1);
  // Closes it now; 0 or the errno of close(2).
  int close();

 private:
  int fd_ = -1;
};

// Calls `call` again as long as it fails with EINTR. For calls that report failure as -1 and
// set errno (open, read, write, flock, waitpid, poll with a fixed timeout…).
template <class Call>
auto retry_eintr(Call&& call) -> decltype(call()) {
  for (;;) {
    auto r = call();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Writes all of `data`, retrying short and interrupted writes. False with errno set on failure.
bool write_all(int fd, const void* data, std::size_t size);
inline bool write_all(int fd, std::string_view data) { return write_all(fd, data.data(), data.size()); }

// An exclusive flock(2) on a lock file (created when missing) held for the object's lifetime;
// it serialises a read-modify-write between the threads and processes that take the same file.
// When the file cannot be opened nothing is held (held() false, error() the errno): callers
// that can go on without a lock do, as on a system without locks.
class exclusive_file_lock {
 public:
  explicit exclusive_file_lock(const std::string& path, int open_flags = 0, mode_t mode = 0644);
  bool held() const { return held_; }
  int error() const { return error_; }
  // The lock file's descriptor (for files that are the record itself, opened with O_APPEND).
  int fd() const { return fd_.get(); }

 private:
  unique_fd fd_;
  bool held_ = false;
  int error_ = 0;
};

// The folder part of a native path: "." without a slash, "/" for a file at the root.
std::string native_parent(const std::string& native);

// What Windows says for a path that does not exist (ENOENT): 2 (file not found) when its folder
// exists, 3 (path not found) when it does not.
std::uint32_t missing_path_error(const std::string& native);

struct replace_options {
  // The temporary's (and so the result's) permission bits; by default those of the file being
  // replaced, else 0644.
  std::optional<mode_t> mode;
  // fsync(2) before the rename, so a crash leaves the old or the new file, not an empty one.
  bool sync = true;
  // Fail with EEXIST rather than replace a file that exists at the moment of the rename.
  bool no_replace = false;
};

// A temporary beside `native` named ".qv<12 hex digits>.tmp", the name every platform writer
// uses for files on their way into place (so cleanups can recognise them).
std::string temp_name_beside(const std::string& native);

// Writes a file whole: `fill` writes the content to the descriptor of a new temporary beside
// `native` (returning 0 or an errno), which is then synced and renamed over `native`. Readers
// see the old file or the new one, never a part. On any failure the temporary is removed, the
// file at `native` is left as it was, and the errno is returned; 0 on success.
int write_file_replacing(const std::string& native, const std::function<int(int fd)>& fill,
                         const replace_options& options = {});
int write_file_replacing(const std::string& native, std::string_view data,
                         const replace_options& options = {});

}  // namespace platform::posix
