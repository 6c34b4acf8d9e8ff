/*
 * Implements a Windows-style file API on Linux: UTF-16 paths are turned into native paths, POSIX
 * calls do the work, and each outcome is reported as a Windows error code through set_last_error.
 * The file class owns a descriptor plus optional shared extras that hold the overlapped,
 * inheritable and delete-on-close state. file::open checks existence against the disposition
 * before opening, then claims share modes on the descriptor. Copy, move and delete take share
 * claims on the files they touch before acting, and times convert between timespec and
 * 100-nanosecond ticks counted from 1601.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/error.h"
#include "platform/internal/file_ops_internal.h"
#include "platform/internal/posix.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {
namespace {
constexpr std::uint64_t filetime_unix_offset = 11644473600ULL;  // 1601 to 1970 in seconds
}  // namespace

namespace detail {

// Records the code as the last error and returns false, so bool functions can end with a single
// return fail(...).
bool fail(std::uint32_t code) {
  set_last_error(code);
  return false;
}

bool fail_errno(int err) {
  set_last_error_from_errno(err);
  return false;
}

// ENOENT goes to posix::missing_path_error together with the path, so the code chosen can depend
// on that path; every other errno uses the generic errno mapping.
bool fail_errno_at(int err, const std::string& native) {
  if (err == ENOENT) return fail(posix::missing_path_error(native));
  return fail_errno(err);
}

// --- time --------------------------------------------------------------------------------------
std::uint64_t to_filetime(const timespec& ts) {
  // Times before 1601 would go negative and wrap as unsigned, so they clamp to 0 instead.
  if (ts.tv_sec < -static_cast<std::int64_t>(filetime_unix_offset)) return 0;
  // Example: tv_sec 0 and tv_nsec 500 give 11644473600 * 10^7 + 5 = 116444736000000005; the
  // nanoseconds are cut down to whole 100-nanosecond ticks.
  return (static_cast<std::uint64_t>(ts.tv_sec + static_cast<std::int64_t>(filetime_unix_offset))) *
             10000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

// Builds Windows attribute bits from a stat result; `name` is the last path component and decides
// only the hidden bit.
std::uint32_t attributes_of(const struct stat& st, std::u16string_view name) {
  std::uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= file_attribute::directory;
  } else {
    // Every entry that is not a directory gets archive, so `a` is never zero here.
    a |= file_attribute::archive;
  }
  // Read-only only when nobody has a write bit; any single write bit, even for others, leaves it
  // clear.
  if ((st.st_mode & 0222) == 0) a |= file_attribute::readonly;
  // Dot-files count as hidden, but the "." and ".." entries themselves do not.
  if (!name.empty() && name[0] == u'.' && name != u"." && name != u"..") a |= file_attribute::hidden;
  return a ? a : file_attribute::normal;
}

}  // namespace detail

namespace {

using detail::attributes_of;
using detail::claim_share;
using detail::fail;
using detail::fail_errno;
using detail::fail_errno_at;
using detail::to_filetime;
using posix::missing_path_error;
using posix::native_parent;
using posix::retry_eintr;
using claim = detail::share_claim;

// Inverse of to_filetime: ticks below the 1601-to-1970 offset give negative seconds. Example:
// 116444736000000005 gives tv_sec 0 and tv_nsec 5 * 100 = 500.
timespec from_filetime(std::uint64_t ft) {
  timespec ts{};
  std::int64_t secs =
      static_cast<std::int64_t>(ft / 10000000ULL) - static_cast<std::int64_t>(filetime_unix_offset);
  ts.tv_sec = static_cast<time_t>(secs);
  ts.tv_nsec = static_cast<long>((ft % 10000000ULL) * 100);
  return ts;
}

// --- copying -----------------------------------------------------------------------------------
// Copies the data of `in` to `out`; 0 or an errno.
int copy_data(int in, int out) {
  for (;;) {
    // With null offsets the kernel reads and advances both descriptors' file positions; each call
    // asks for up to 1 GiB, and the loop ends when a call copies 0 bytes at end of input.
    ssize_t n = retry_eintr([&] { return ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0); });
    if (n == 0) return 0;
    if (n > 0) continue;
    // These errnos mean the kernel cannot copy between these descriptors; the read/write loop then
    // resumes from the current positions, so bytes already copied are not repeated.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // not supported here: plain reads and writes
  }
  // A 1 MiB buffer for the fallback path; a short read is written out in full before the next
  // read.
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(in, buf.data(), buf.size()); });
    if (n == 0) return 0;
    if (n < 0) return errno;
    // On failure the errno left by write_all is returned.
    if (!posix::write_all(out, buf.data(), static_cast<std::size_t>(n))) return errno;
  }
}

// Copies native file `src` over `dst` (which must pass the caller's checks). 0 or a Windows error.
std::uint32_t copy_native(const std::string& src, const std::string& dst, bool no_replace) {
  // The claim lives until this function returns, so the share check stays in force for the whole
  // copy.
  claim source;
  // The source is read sharing read and write, the target written sharing write, as CopyFile
  // opens them.
  if (auto r = source.take(src, file_access::read, file_share::read | file_share::write)) return r;
  struct stat st;
  if (::fstat(source.fd(), &st) != 0) return win_error_from_errno(errno);
  // Copying a directory is refused as access denied, before the target is looked at.
  if (S_ISDIR(st.st_mode)) return win_error::access_denied;
  claim target;
  struct stat dst_st;
  // A target that is missing needs no checks and no claim; write_file_replacing creates it.
  if (::stat(dst.c_str(), &dst_st) == 0) {
    if (no_replace) return win_error::file_exists;
    if (S_ISDIR(dst_st.st_mode)) return win_error::access_denied;
    if ((dst_st.st_mode & 0222) == 0) return win_error::access_denied;  // read-only target
    // Claimed with write access so that a handle open on the target without write sharing blocks
    // the copy.
    if (auto r = target.take(dst, file_access::write, file_share::write)) return r;
  }
  // CopyFile does not flush: the copy is renamed into place unsynced.
  posix::replace_options options;
  // Keeps all permission bits of the source, including set-id and sticky bits.
  options.mode = st.st_mode & 07777;
  options.sync = false;
  options.no_replace = no_replace;
  // The callback fills the new file and answers 0 or an errno; a nonzero answer aborts the
  // replace.
  const int err = posix::write_file_replacing(
      dst,
      [&](int out) {
        if (int e = copy_data(source.fd(), out)) return e;
        // Access and modification times are copied from the source's stat, taken before the copy
        // read it.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        return ::futimens(out, times) == 0 ? 0 : errno;
      },
      options);
  // ENOENT maps straight to path not found here instead of going through missing_path_error.
  if (err == ENOENT) return win_error::path_not_found;
  // EEXIST comes from no_replace meeting a target that appeared after the stat check above.
  if (err) return err == EEXIST ? win_error::file_exists : win_error_from_errno(err);
  return 0;
}

// Folds the two 32-bit halves of f_fsid together with XOR; when they cancel to 0, the major and
// minor device numbers are mixed instead, so the result always fits in 32 bits.
std::uint64_t serial_of(const struct statfs& sfs, dev_t dev) {
  int v[2];
  static_assert(sizeof(v) == sizeof(sfs.f_fsid));
  std::memcpy(v, &sfs.f_fsid, sizeof v);
  std::uint32_t s = static_cast<std::uint32_t>(v[0]) ^ static_cast<std::uint32_t>(v[1]);
  if (s == 0)
    s = static_cast<std::uint32_t>(major(dev) * 0x9E3779B1u) ^ static_cast<std::uint32_t>(minor(dev));
  return s;
}

// Nearest existing path at or above `native`.
std::string existing_ancestor(std::string native) {
  struct stat st;
  // Climbs one parent at a time until stat succeeds; a path whose parent is itself is returned
  // even when it is missing.
  while (::stat(native.c_str(), &st) != 0) {
    std::string parent = native_parent(native);
    if (parent == native) return native;
    native = parent;
  }
  return native;
}

// File system type from the mount table, matched by device number (the last mount wins).
std::string mount_type_of(dev_t dev) {
  // Each mountinfo line starts with the mount id, the parent id and "major:minor"; the file system
  // type is the first field after the " - " separator. An unreadable file yields an empty string.
  std::ifstream in("/proc/self/mountinfo");
  std::string line, found;
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno;
    ls >> id >> parent >> devno;
    if (devno != want) continue;
    auto sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    std::istringstream rest(line.substr(sep + 3));
    std::string type;
    rest >> type;
    found = type;
  }
  return found;
}

}  // namespace

// --- file --------------------------------------------------------------------------------------
file::~file() { close(); }
// The source gives up its descriptor so that its destructor does not close it; the extras move
// along with it.
file::file(file&& other) noexcept : fd_(other.fd_), extras_(std::move(other.extras_)) { other.fd_ = -1; }
file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed first, running its delete-on-close check, before the other
    // handle's state is taken over.
    close();
    fd_ = other.fd_;
    extras_ = std::move(other.extras_);
    other.fd_ = -1;
  }
  return *this;
}

void file::close() {
  if (fd_ >= 0) {
    if (extras_ && extras_->delete_on_close) {
      // Only while the path still names the file this handle opened: a file put there since
      // (renamed over it) is not ours to remove.
      struct stat st;
      // lstat does not follow a link, so a symlink put at the path is never taken for the opened
      // file.
      if (::lstat(extras_->native_path.c_str(), &st) == 0 && st.st_dev == extras_->device &&
          st.st_ino == extras_->inode) {
        ::unlink(extras_->native_path.c_str());
      }
    }
    ::close(fd_);
  }
  // The handle reads as invalid from here on, and dropping the extras releases this handle's share
  // of them.
  fd_ = -1;
  extras_.reset();
}

// A handle with no extras is a plain one, so both flags read false.
bool file::overlapped_io() const { return extras_ && extras_->overlapped; }
bool file::inheritable() const { return extras_ && extras_->inheritable; }

file file::open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                file_disposition disposition) {
  // The short form passes no attribute flags and makes a non-inheritable handle.
  return open(path, access, share, static_cast<std::uint32_t>(disposition), 0, false);
}

file file::open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                std::uint32_t disposition_number, std::uint32_t flags_and_attributes, bool inheritable) {
  file f;
  // Dispositions are numbered from create_new to truncate_existing, and any number outside that
  // range is rejected before the file system is touched.
  if (disposition_number < static_cast<std::uint32_t>(file_disposition::create_new) ||
      disposition_number > static_cast<std::uint32_t>(file_disposition::truncate_existing)) {
    set_last_error(win_error::invalid_parameter);
    return f;
  }
  const auto disposition = static_cast<file_disposition>(disposition_number);
  const std::string native = to_native_path(path);
  struct stat st;
  // stat follows symlinks, so the checks below apply to the file a link points to.
  const bool existed = ::stat(native.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    set_last_error(win_error::access_denied);
    return f;
  }
  if (existed && disposition == file_disposition::create_new) {
    set_last_error(win_error::file_exists);
    return f;
  }
  if (!existed && (disposition == file_disposition::open_existing ||
                   disposition == file_disposition::truncate_existing)) {
    set_last_error(missing_path_error(native));
    return f;
  }
  // Write access opens read-write, so a writing handle can read as well.
  const bool writes = (access & file_access::write) != 0;
  int flags = (writes ? O_RDWR : O_RDONLY) | (inheritable ? 0 : O_CLOEXEC);
  // O_EXCL makes create_new fail with EEXIST if a file appears between the stat above and this
  // open.
  if (!existed) flags |= O_CREAT | (disposition == file_disposition::create_new ? O_EXCL : 0);
  // A file created read-only gets no write permission; the handle that creates it still writes.
  const mode_t mode = (flags_and_attributes & file_attribute::readonly) ? 0444 : 0644;
  int fd = retry_eintr([&] { return ::open(native.c_str(), flags, mode); });
  // A file that grants write but not read, such as mode 0200, is retried write-only.
  if (fd < 0 && writes && errno == EACCES) {
    fd = retry_eintr([&] { return ::open(native.c_str(), (flags & ~O_RDWR) | O_WRONLY, mode); });
  }
  if (fd < 0) {
    // EEXIST is reported as file exists and ENOENT through missing_path_error; other errnos use
    // the generic mapping.
    if (errno == EEXIST) {
      set_last_error(win_error::file_exists);
    } else if (errno == ENOENT) {
      set_last_error(missing_path_error(native));
    } else {
      set_last_error_from_errno(errno);
    }
    return f;
  }
  // The share claim comes before truncation, so a sharing violation leaves the existing data
  // intact.
  if (!claim_share(fd, access, share)) {
    ::close(fd);
    set_last_error(win_error::sharing_violation);
    return f;
  }
  const bool truncate = existed && (disposition == file_disposition::create_always ||
                                    disposition == file_disposition::truncate_existing);
  if (truncate && ::ftruncate(fd, 0) != 0) {
    set_last_error_from_errno(errno);
    ::close(fd);
    return f;
  }
  f.fd_ = fd;
  const bool overlapped_io = (flags_and_attributes & file_flag::overlapped) != 0;
  const bool delete_on_close = (flags_and_attributes & file_flag::delete_on_close) != 0;
  // Extras are only allocated when a flag needs them; plain handles carry none.
  if (overlapped_io || delete_on_close || inheritable) {
    f.extras_ = std::make_shared<detail::file_extras>();
    f.extras_->overlapped = overlapped_io;
    f.extras_->inheritable = inheritable;
    if (delete_on_close) {
      // The device and inode are kept so that close() removes only this file; if fstat fails,
      // delete-on-close is not armed.
      struct stat opened;
      if (::fstat(fd, &opened) == 0) {
        f.extras_->delete_on_close = true;
        f.extras_->native_path = native;
        f.extras_->device = opened.st_dev;
        f.extras_->inode = opened.st_ino;
      }
    }
  }
  // CreateFile reports an existing file for these dispositions through the last error.
  const bool reports_existing = existed && (disposition == file_disposition::create_always ||
                                            disposition == file_disposition::open_always);
  // Success also sets the last error, to already_exists when create_always or open_always met an
  // existing file and to 0 otherwise.
  set_last_error(reports_existing ? win_error::already_exists : win_error::success);
  return f;
}

std::int64_t file::read(void* buffer, std::size_t size) {
  if (fd_ < 0) {
    set_last_error(win_error::invalid_handle);
    return -1;
  }
  if (overlapped_io()) {  // an overlapped handle has no file position to read at
    set_last_error(win_error::invalid_parameter);
    return -1;
  }
  // Returns the byte count, 0 at end of file, or -1 with the last error set.
  const ssize_t n = retry_eintr([&] { return ::read(fd_, buffer, size); });
  if (n < 0) set_last_error_from_errno(errno);
  return n;
}

std::int64_t file::write(const void* buffer, std::size_t size) {
  if (fd_ < 0) {
    set_last_error(win_error::invalid_handle);
    return -1;
  }
  if (overlapped_io()) {
    set_last_error(win_error::invalid_parameter);
    return -1;
  }
  // write_all keeps writing until everything is written, so success always reports the full size;
  // a failure part way reports -1 with no count.
  if (!posix::write_all(fd_, buffer, size)) {
    set_last_error_from_errno(errno);
    return -1;
  }
  return static_cast<std::int64_t>(size);
}

std::optional<std::uint64_t> file::size() const {
  struct stat st;
  // Returns nullopt for a closed handle or a failing fstat, without setting a last error.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool file::seek(std::int64_t offset, int origin) {
  if (fd_ < 0) return fail(win_error::invalid_handle);
  // Origin 1 means current position and 2 means end; every other value, 0 included, counts from
  // the start.
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) return fail_errno(errno);
  return true;
}

bool file::set_end_of_file() {
  if (fd_ < 0) return fail(win_error::invalid_handle);
  // Truncates or extends the file to the current position, so seek() followed by this call sets
  // the size.
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd_, pos) != 0) return fail_errno(errno);
  return true;
}

// Overlapped transfers run at the call: a regular file's pread/pwrite never reports "pending",
// so the answer is always immediate and, as for a handle that skips the port on success, no
// packet is queued. The caller that wants one (the thread pool) posts it itself.
bool file::read_at(void* buffer, std::uint32_t size, overlapped& ov, std::uint32_t* bytes) {
  // Cleared first so that every failure path reports 0 bytes.
  if (bytes) *bytes = 0;
  if (fd_ < 0) return fail(win_error::invalid_handle);
  // A larger offset would turn negative when cast to off_t.
  if (ov.offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(win_error::invalid_parameter);
  }
  std::size_t done = 0;
  // Short reads are retried at the advanced offset until the request is filled or pread hits end
  // of file.
  while (done < size) {
    const ssize_t n = retry_eintr([&] {
      return ::pread(fd_, static_cast<char*>(buffer) + done, size - done,
                     static_cast<off_t>(ov.offset + done));
    });
    if (n < 0) {
      ov.internal = win_error_from_errno(errno);
      return fail(static_cast<std::uint32_t>(ov.internal));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // End of file is an error only when nothing was read for a nonzero request; a zero-size read
  // succeeds with 0 bytes.
  if (done == 0 && size > 0) {
    ov.internal = win_error::handle_eof;
    ov.internal_high = 0;
    return fail(win_error::handle_eof);
  }
  // On completion `internal` holds the status (0) and `internal_high` the number of bytes moved.
  ov.internal = 0;
  ov.internal_high = done;
  if (bytes) *bytes = static_cast<std::uint32_t>(done);
  set_last_error(0);
  return true;
}

bool file::write_at(const void* buffer, std::uint32_t size, overlapped& ov, std::uint32_t* bytes) {
  if (bytes) *bytes = 0;
  if (fd_ < 0) return fail(win_error::invalid_handle);
  // Same offset limit as read_at.
  if (ov.offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(win_error::invalid_parameter);
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retry_eintr([&] {
      return ::pwrite(fd_, static_cast<const char*>(buffer) + done, size - done,
                      static_cast<off_t>(ov.offset + done));
    });
    if (n < 0) {
      ov.internal = win_error_from_errno(errno);
      // On failure, the bytes written before the error are still recorded in internal_high.
      ov.internal_high = done;
      return fail(static_cast<std::uint32_t>(ov.internal));
    }
    done += static_cast<std::size_t>(n);
  }
  ov.internal = 0;
  ov.internal_high = done;
  if (bytes) *bytes = static_cast<std::uint32_t>(done);
  set_last_error(0);
  return true;
}

// --- temporary names ---------------------------------------------------------------------------
std::uint32_t get_temp_file_name(std::u16string_view folder, std::u16string_view prefix, std::uint32_t unique,
                                 std::u16string& name) {
  std::u16string base(folder);
  // Adds a separator when the folder lacks one; an empty folder gets a backslash, so the name
  // starts at the root.
  if (base.empty() || (base.back() != u'\\' && base.back() != u'/')) {
    // The separator the folder already uses; a Windows one when it has none.
    const bool slashes = base.find(u'/') != std::u16string::npos && base.find(u'\\') == std::u16string::npos;
    base += slashes ? u'/' : u'\\';
  }
  // Only the first three characters of the prefix are used.
  base += prefix.substr(0, 3);
  // Writes the number in uppercase hex without padding, so 419 gives "1A3", and a base of
  // "C:\tmp\abc" yields "C:\tmp\abc1A3.tmp".
  auto form = [&](std::uint32_t number) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string hex;
    do {
      hex.insert(hex.begin(), digits[number & 0xF]);
      number >>= 4;
    } while (number != 0);
    return base + hex + u".tmp";
  };
  // A caller-given number keeps only its low 16 bits, and no file is created or checked for it.
  if (unique != 0) {
    name = form(unique & 0xFFFF);
    set_last_error(0);
    return unique & 0xFFFF;
  }
  // The search starts at the low 16 bits of the tick count; 0 is skipped because 0 asks for a
  // search.
  std::uint32_t start = tick_count() & 0xFFFF;
  if (start == 0) start = 1;
  std::uint32_t number = start;
  do {
    std::u16string candidate = form(number);
    // create_new with no sharing claims the name by creating an empty file; the handle closes at
    // the end of the iteration and the file stays.
    file f = file::open(candidate, file_access::write, file_share::none, file_disposition::create_new);
    if (f.valid()) {
      name = std::move(candidate);
      set_last_error(0);
      return number;
    }
    const std::uint32_t err = get_last_error();
    // A folder of that name answers 5: taken as well. 5 for a name that is free means the
    // folder refuses new files, and every other name would too.
    const bool taken =
        err == win_error::file_exists || (err == win_error::access_denied && path_exists(candidate));
    if (!taken) {
      set_last_error(err);
      return 0;
    }
    // Wraps within 1..0xFFFF: after 0xFFFF comes 1. The loop stops once it comes back to the
    // start.
    number = (number + 1) & 0xFFFF;
    if (number == 0) number = 1;
  } while (number != start);
  // Reached only when all 65535 names were taken.
  set_last_error(win_error::file_exists);
  return 0;
}

// --- copy, move, delete -------------------------------------------------------------------------
bool copy_file(std::u16string_view source, std::u16string_view target, bool fail_if_exists) {
  const std::string src = to_native_path(source);
  const std::string dst = to_native_path(target);
  // Empty paths are rejected before anything is looked up.
  if (source.empty() || target.empty()) return fail(win_error::invalid_parameter);
  struct stat st;
  // A missing source is reported here with the missing-path mapping instead of through
  // copy_native.
  if (::stat(src.c_str(), &st) != 0) return fail_errno_at(errno, src);
  if (auto r = copy_native(src, dst, fail_if_exists)) return fail(r);
  set_last_error(0);
  return true;
}

bool move_file(std::u16string_view source, std::u16string_view target, std::uint32_t flags) {
  if (source.empty()) return fail(win_error::invalid_parameter);
  // A delayed move only records the request and returns; the target may be empty in that case,
  // since emptiness is checked afterwards.
  if (flags & move_flags::delay_until_reboot) return detail::record_pending(source, target);
  if (target.empty()) return fail(win_error::invalid_parameter);
  const std::string src = to_native_path(source);
  const std::string dst = to_native_path(target);
  struct stat st;
  // lstat, so a symlink source is moved as the link itself.
  if (::lstat(src.c_str(), &st) != 0) return fail_errno_at(errno, src);
  claim source_claim;
  if (!S_ISDIR(st.st_mode)) {
    // Only non-directories are claimed, with delete access, and all sharing is allowed.
    if (auto r = source_claim.take(src, file_access::del, file_share::all)) return fail(r);
  }
  struct stat dst_st;
  const bool target_exists = ::lstat(dst.c_str(), &dst_st) == 0;
  // Source and target are one inode on one device, so the target does not count as another file to
  // replace.
  const bool same_entry = target_exists && dst_st.st_ino == st.st_ino && dst_st.st_dev == st.st_dev;
  claim target_claim;
  if (target_exists && !same_entry) {
    if (!(flags & move_flags::replace_existing)) return fail(win_error::already_exists);
    if (S_ISDIR(dst_st.st_mode) || S_ISDIR(st.st_mode)) return fail(win_error::access_denied);
    if (auto r = target_claim.take(dst, file_access::del, file_share::all)) return fail(r);
  }
  // Without a separate target, RENAME_NOREPLACE keeps a file that appeared after the lstat from
  // being overwritten; with one, plain rename replaces it atomically.
  int rc = target_exists && !same_entry
               ? ::rename(src.c_str(), dst.c_str())
               : ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  // EXDEV means the two paths are on different file systems. Files may then be copied and the
  // source unlinked, with replacing allowed only when a target already existed.
  if (rc != 0 && errno == EXDEV) {
    if (!(flags & move_flags::copy_allowed) || S_ISDIR(st.st_mode)) return fail(win_error::not_same_device);
    if (auto r = copy_native(src, dst, !target_exists)) return fail(r);
    if (::unlink(src.c_str()) != 0) return fail_errno(errno);
    set_last_error(0);
    return true;
  }
  if (rc != 0) {
    // EEXIST comes from RENAME_NOREPLACE and ENOENT is checked against the target path.
    if (errno == EEXIST) return fail(win_error::already_exists);
    if (errno == ENOENT) return fail(missing_path_error(dst));
    return fail_errno(errno);
  }
  set_last_error(0);
  return true;
}

bool move_file(std::u16string_view source, std::u16string_view target) {
  // The short form allows a copy across file systems but never replaces an existing target.
  return move_file(source, target, move_flags::copy_allowed);
}

bool delete_file(std::u16string_view path) {
  const std::string native = to_native_path(path);
  struct stat st;
  // lstat, so deleting a symlink removes the link, not the file it points to.
  if (::lstat(native.c_str(), &st) != 0) return fail_errno_at(errno, native);
  if (S_ISDIR(st.st_mode)) return fail(win_error::access_denied);
  // Read-only regular files cannot be deleted; symlinks are exempt because their own mode bits are
  // not checked.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) return fail(win_error::access_denied);
  claim c;
  // The delete claim fails while another handle is open without delete sharing.
  if (auto r = c.take(native, file_access::del, file_share::all)) return fail(r);
  if (::unlink(native.c_str()) != 0) return fail_errno_at(errno, native);
  set_last_error(0);
  return true;
}

// --- directories --------------------------------------------------------------------------------
bool create_directory(std::u16string_view path) {
  const std::string native = to_native_path(path);
  // Mode 0777 is narrowed by the process umask.
  if (::mkdir(native.c_str(), 0777) != 0) {
    if (errno == EEXIST) return fail(win_error::already_exists);
    if (errno == ENOENT) return fail(win_error::path_not_found);
    return fail_errno(errno);
  }
  set_last_error(0);
  return true;
}

std::uint32_t create_directory_tree(std::u16string_view path) {
  if (path.empty()) {
    set_last_error(win_error::invalid_name);
    return win_error::invalid_name;
  }
  const std::string native = to_native_path(path);
  struct stat st;
  // An existing path stops at once, with already_exists for a directory and file_exists for
  // anything else.
  if (::stat(native.c_str(), &st) == 0) {
    std::uint32_t r = S_ISDIR(st.st_mode) ? win_error::already_exists : win_error::file_exists;
    set_last_error(r);
    return r;
  }
  std::string built;
  std::size_t i = 0;
  // For an absolute path `built` starts empty and each part is appended after a "/".
  if (!native.empty() && native[0] == '/') {
    built = "";
    i = 1;
  }
  while (i <= native.size()) {
    std::size_t j = native.find('/', i);
    if (j == std::string::npos) j = native.size();
    std::string part = native.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    // Example: "/a/b" makes "/a" then "/a/b"; "a//b" makes "a" then "a/b" because empty parts are
    // skipped.
    built = built.empty() && native[0] != '/' ? part : built + "/" + part;
    // EEXIST is accepted so that components that already exist are walked through.
    if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) {
      std::uint32_t r = win_error_from_errno(errno);
      set_last_error(r);
      return r;
    }
  }
  // Because EEXIST was accepted for every component, this confirms that the full path ended up as
  // a directory.
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    set_last_error(win_error::path_not_found);
    return win_error::path_not_found;
  }
  set_last_error(0);
  return 0;
}

bool remove_directory(std::u16string_view path) {
  const std::string native = to_native_path(path);
  if (::rmdir(native.c_str()) != 0) {
    // Both errnos mean the directory still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST) return fail(win_error::dir_not_empty);
    if (errno == ENOTDIR) return fail(win_error::directory);
    return fail_errno_at(errno, native);
  }
  set_last_error(0);
  return true;
}

bool remove_directory_tree(std::u16string_view path) {
  const std::string native = to_native_path(path);
  struct stat st;
  // lstat, so a symlink to a directory is refused as not a directory.
  if (::lstat(native.c_str(), &st) != 0) return fail_errno_at(errno, native);
  if (!S_ISDIR(st.st_mode)) return fail(win_error::directory);
  std::error_code ec;
  // remove_all deletes the contents recursively without following symlinks inside the tree.
  std::filesystem::remove_all(native, ec);
  if (ec) return fail_errno(ec.value());
  set_last_error(0);
  return true;
}

// --- attributes and times ------------------------------------------------------------------------
std::uint32_t get_file_attributes(std::u16string_view path) {
  const std::string native = to_native_path(path);
  struct stat st;
  // An empty path is reported as path not found instead of going through the errno mapping.
  if (path.empty() || ::stat(native.c_str(), &st) != 0) {
    if (path.empty()) {
      set_last_error(win_error::path_not_found);
    } else {
      fail_errno_at(errno, native);
    }
    return file_attribute::invalid;
  }
  // The hidden bit is taken from the last component of the path as given.
  return attributes_of(st, path_file_name(path));
}

bool set_file_attributes(std::u16string_view path, std::uint32_t attributes) {
  const std::string native = to_native_path(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return fail_errno_at(errno, native);
  mode_t mode = st.st_mode & 07777;
  // Only the read-only bit is applied. Setting it drops every write bit; clearing it on a file
  // with none restores owner write, plus group and other write where they can read, so 0444
  // becomes 0666 and 0400 becomes 0600.
  if (attributes & file_attribute::readonly) {
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    mode |= 0200 | ((mode & 0040) ? 0020 : 0) | ((mode & 0004) ? 0002 : 0);
  }
  if (::chmod(native.c_str(), mode) != 0) return fail_errno(errno);
  set_last_error(0);
  return true;
}

bool path_exists(std::u16string_view path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(to_native_path(path).c_str(), &st) == 0;
}

bool is_directory(std::u16string_view path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(to_native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(std::u16string_view path) {
  if (path.empty()) return false;
  struct stat st;
  // Anything that is not a directory counts, devices and sockets included.
  return ::stat(to_native_path(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool get_file_times(std::u16string_view path, file_times& out) {
  const std::string native = to_native_path(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return fail_errno_at(errno, native);
  // The inode change time fills the first field, followed by access and modification times.
  out = {to_filetime(st.st_ctim), to_filetime(st.st_atim), to_filetime(st.st_mtim)};
  set_last_error(0);
  return true;
}

bool set_file_times(std::u16string_view path, const file_times& times) {
  const std::string native = to_native_path(path);
  timespec ts[2];
  // A zero time maps to UTIME_OMIT and leaves that timestamp unchanged; flags 0 make utimensat
  // follow symlinks.
  ts[0] = times.last_access ? from_filetime(times.last_access) : timespec{0, UTIME_OMIT};
  ts[1] = times.last_write ? from_filetime(times.last_write) : timespec{0, UTIME_OMIT};
  if (::utimensat(AT_FDCWD, native.c_str(), ts, 0) != 0) return fail_errno_at(errno, native);
  set_last_error(0);
  return true;
}

// Example: 0 seconds gives 116444736000000000.
std::uint64_t unix_seconds_to_filetime(std::int64_t seconds) { return to_filetime(timespec{seconds, 0}); }

std::optional<std::uint64_t> get_file_size(std::u16string_view path) {
  const std::string native = to_native_path(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    fail_errno_at(errno, native);
    return std::nullopt;
  }
  // Directories report a size of 0.
  if (S_ISDIR(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// --- volumes --------------------------------------------------------------------------------------
namespace {

// The native folder a volume query looks at: the nearest existing one at or above the path, but
// never above the path's drive. A drive letter with no folder in the prefix is no volume, as an
// unmapped drive on Windows: it cannot be queried (error 3), whatever holds the prefix. C: is
// the exception: the system drive always exists, its folder is only made when first needed.
bool volume_query_path(std::u16string_view path, std::string& native) {
  if (path.empty()) return fail(win_error::path_not_found);
  // Folds an uppercase letter to lowercase so that "D:" and "d:" are treated alike.
  const char16_t letter =
      path[0] >= u'A' && path[0] <= u'Z' ? static_cast<char16_t>(path[0] - u'A' + u'a') : path[0];
  if (path.size() >= 2 && path[1] == u':' && letter >= u'a' && letter <= u'z' && letter != u'c') {
    const std::string drive = prefix_drive_folder(static_cast<char>(letter));
    struct stat st;
    // An empty drive folder string skips the check and the path is queried as is.
    if (!drive.empty() && (::stat(drive.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      return fail(win_error::path_not_found);
    }
  }
  native = existing_ancestor(to_native_path(path));
  return true;
}

}  // namespace

bool get_disk_free_space(std::u16string_view path, disk_space& out) {
  std::string native;
  if (!volume_query_path(path, native)) return false;
  struct statvfs sv;
  if (::statvfs(native.c_str(), &sv) != 0) return fail_errno_at(errno, native);
  // Counts are in f_frsize units, with f_bsize used when that is 0.
  const std::uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  // f_bavail leaves out the blocks reserved for privileged users, while total_free uses f_bfree,
  // which includes them.
  out.free_to_caller = static_cast<std::uint64_t>(sv.f_bavail) * unit;
  out.total = static_cast<std::uint64_t>(sv.f_blocks) * unit;
  out.total_free = static_cast<std::uint64_t>(sv.f_bfree) * unit;
  set_last_error(0);
  return true;
}

bool get_volume_info(std::u16string_view path, volume_info& out) {
  std::string native;
  if (!volume_query_path(path, native)) return false;
  struct stat st;
  struct statfs sfs;
  if (::stat(native.c_str(), &st) != 0 || ::statfs(native.c_str(), &sfs) != 0)
    return fail_errno_at(errno, native);
  // The type is looked up by the device of the existing ancestor, and "UNKNOWN" is used when no
  // mount matches.
  std::string type = mount_type_of(st.st_dev);
  if (type.empty()) type = "UNKNOWN";
  // Uppercased so that "ext4" is reported as "EXT4".
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.file_system = utf8_to_utf16(type);
  out.serial = static_cast<std::uint32_t>(serial_of(sfs, st.st_dev));
  // The longest file name the file system allows, as reported by statfs.
  out.max_component_length = static_cast<std::uint32_t>(sfs.f_namelen);
  set_last_error(0);
  return true;
}

}  // namespace platform
