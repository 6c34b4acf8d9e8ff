// File operations with Windows semantics on Windows-style paths: copy, move, delete, delete at
// the next restart, attributes, times, directory trees, searches with wildcards, volume
// information. Functions that return bool set the thread's last error (error.h) on failure to
// the Windows number (2, 3, 5, 32, 80, 183…).
//
// Share modes are honoured between every handle of this layer, in any process: file::open (and
// copy/move/delete, which open the files they touch the way Windows does) fails with 32
// (sharing violation) when another handle's access is not shared by this one or the other does
// not share this one's access. They are realised with open-file-description locks on bytes far
// beyond any real file size, so a handle's claims go away with it, even when its process dies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace file_access {
inline constexpr std::uint32_t read = 0x80000000u;   // GENERIC_READ
inline constexpr std::uint32_t write = 0x40000000u;  // GENERIC_WRITE
inline constexpr std::uint32_t del = 0x00010000u;    // DELETE
}  // namespace file_access

namespace file_share {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t read = 1;
inline constexpr std::uint32_t write = 2;
inline constexpr std::uint32_t del = 4;
inline constexpr std::uint32_t all = 7;
}  // namespace file_share

enum class file_disposition {
  create_new = 1,
  create_always = 2,
  open_existing = 3,
  open_always = 4,
  truncate_existing = 5
};

// CreateFileW's flags (the high bits of dwFlagsAndAttributes). file::open honours overlapped
// and delete_on_close; the others are accepted and change nothing here.
namespace file_flag {
inline constexpr std::uint32_t write_through = 0x80000000u;
inline constexpr std::uint32_t overlapped = 0x40000000u;
inline constexpr std::uint32_t no_buffering = 0x20000000u;
inline constexpr std::uint32_t random_access = 0x10000000u;
inline constexpr std::uint32_t sequential_scan = 0x08000000u;
inline constexpr std::uint32_t delete_on_close = 0x04000000u;
inline constexpr std::uint32_t backup_semantics = 0x02000000u;
}  // namespace file_flag

struct overlapped;
class completion_port;
namespace detail {
struct file_extras;
}  // namespace detail

// An open file (CreateFileW / ReadFile / WriteFile / CloseHandle).
class file {
 public:
  file() = default;
  ~file();
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  // An invalid file (valid() false, last error set) on failure: 2 or 3 when missing, 80 for
  // create_new on an existing file, 32 on a share conflict, 5 when the path is a directory.
  static file open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                   file_disposition disposition);
  // CreateFileW with its raw disposition number (an unknown one fails with 87), the flags and
  // attributes, and whether child processes inherit the handle (bInheritHandle). Honoured:
  // the read-only attribute when the call creates the file (the new file has no write
  // permission; this handle may still write), file_flag::delete_on_close (closing this handle
  // removes the file, when the path still names it) and file_flag::overlapped (read_at /
  // write_at complete through an associated port; plain read and write then fail with 87).
  // Other attributes and flags are accepted and ignored.
  static file open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition, std::uint32_t flags_and_attributes, bool inheritable);

  bool valid() const { return fd_ >= 0; }
  bool overlapped_io() const;
  bool inheritable() const;
  void close();
  // Bytes read (0 at the end) or -1 with the last error set.
  std::int64_t read(void* buffer, std::size_t size);
  std::int64_t write(const void* buffer, std::size_t size);
  std::optional<std::uint64_t> size() const;
  bool seek(std::int64_t offset, int origin /* 0 begin, 1 current, 2 end */);
  bool set_end_of_file();

  // ReadFile / WriteFile with an overlapped record: `size` bytes at ov.offset. Either the call
  // completes at once (true, *bytes set, ov.internal 0, ov.internal_high the count; no packet is
  // queued) or it is pending (false, 997) and exactly one packet with `ov` reaches the
  // associated port later. A read at or past the end fails with 38; other failures give their
  // Windows error. The Linux side always completes at once (regular files do not wait on
  // devices in a way the kernel reports as pending), so it never answers 997; callers handle
  // both. Works on any file; only on an overlapped one associated with a port are packets ever
  // queued.
  bool read_at(void* buffer, std::uint32_t size, overlapped& ov, std::uint32_t* bytes);
  bool write_at(const void* buffer, std::uint32_t size, overlapped& ov, std::uint32_t* bytes);

 private:
  friend class completion_port;
  int fd_ = -1;
  std::shared_ptr<detail::file_extras> extras_;  // set for files opened with flags or associated
};

// GetTempFileNameW: "<folder><separator><prefix's first three characters><number in upper-case
// hexadecimal>.tmp". With unique 0 the number starts from the tick count's low 16 bits and the
// file is created empty (create_new); while a name exists the next number is tried (0 is
// skipped), so the name returned is new and reserved. With unique != 0 only its low 16 bits
// form the name and nothing is created. Returns the number used, or 0 with the last error: 3
// when the folder is missing, 80 when all 65535 names exist, or the create's error.
std::uint32_t get_temp_file_name(std::u16string_view folder, std::u16string_view prefix, std::uint32_t unique,
                                 std::u16string& name);

// CopyFileW: the data, the permission bits and the last-write time. Fails with 80 when the
// target exists and fail_if_exists is set, 32 on a share conflict: the source is opened for
// reading sharing read and write, an existing target for writing sharing only write (so any
// handle on the target that reads, or that does not share write, makes the copy fail). The target is written
// under a temporary name beside it and renamed into place, so a failed copy never leaves a half-written
// target.
bool copy_file(std::u16string_view source, std::u16string_view target, bool fail_if_exists);

namespace move_flags {
inline constexpr std::uint32_t replace_existing = 0x1;
inline constexpr std::uint32_t copy_allowed = 0x2;
inline constexpr std::uint32_t delay_until_reboot = 0x4;
inline constexpr std::uint32_t write_through = 0x8;
}  // namespace move_flags

// MoveFileExW. Without replace_existing an existing target fails with 183. Across file systems
// only with copy_allowed (else 17). With delay_until_reboot nothing moves now: the operation
// is appended to the pending list of the prefix (an empty target means delete) and carried out
// by run_pending_file_operations().
bool move_file(std::u16string_view source, std::u16string_view target, std::uint32_t flags);
// MoveFileW: move_file with copy_allowed.
bool move_file(std::u16string_view source, std::u16string_view target);

// DeleteFileW: 2 when missing, 5 for a directory or a read-only file, 32 when held open
// without shared delete.
bool delete_file(std::u16string_view path);

// The pending operations (MoveFileEx delay-until-reboot) in the order they were recorded; an
// empty target means delete. Stored in <state folder>/pending_file_operations.
struct pending_file_operation {
  std::u16string source;
  std::u16string target;
};
std::vector<pending_file_operation> pending_file_operations();
// What a restart does: carries out every pending operation in order (a move replaces an
// existing target), then clears the list. Returns how many succeeded.
std::size_t run_pending_file_operations();

// CreateDirectoryW: 183 when it exists, 3 when the parent is missing.
bool create_directory(std::u16string_view path);
// SHCreateDirectoryExW: the folder and its missing parents. Result 0, or 183 when it existed
// already (80 when a file of that name exists), or the failure's Windows error.
std::uint32_t create_directory_tree(std::u16string_view path);
// RemoveDirectoryW: only an empty folder (145 otherwise).
bool remove_directory(std::u16string_view path);
// The folder and everything below it; symbolic links are removed, never followed.
bool remove_directory_tree(std::u16string_view path);

namespace file_attribute {
inline constexpr std::uint32_t readonly = 0x1;
inline constexpr std::uint32_t hidden = 0x2;
inline constexpr std::uint32_t system = 0x4;
inline constexpr std::uint32_t directory = 0x10;
inline constexpr std::uint32_t archive = 0x20;
inline constexpr std::uint32_t normal = 0x80;
inline constexpr std::uint32_t invalid = 0xFFFFFFFFu;
}  // namespace file_attribute

// GetFileAttributesW: directory, read-only (no write permission bit), hidden (name starting
// with '.'), archive for files (normal when nothing else applies). invalid when missing.
std::uint32_t get_file_attributes(std::u16string_view path);
// SetFileAttributesW: read-only clears/sets the write permission bits; the others are
// accepted and not stored.
bool set_file_attributes(std::u16string_view path, std::uint32_t attributes);
bool path_exists(std::u16string_view path);
bool is_directory(std::u16string_view path);
bool is_file(std::u16string_view path);

// FILETIME values: 100-ns intervals since 1601-01-01 UTC.
struct file_times {
  std::uint64_t creation = 0;  // the status-change time: Linux keeps no creation time here
  std::uint64_t last_access = 0;
  std::uint64_t last_write = 0;
};
bool get_file_times(std::u16string_view path, file_times& out);
// Sets last access and last write (a zero member leaves that time alone).
bool set_file_times(std::u16string_view path, const file_times& times);
std::uint64_t unix_seconds_to_filetime(std::int64_t seconds);
std::optional<std::uint64_t> get_file_size(std::u16string_view path);

struct find_data {
  std::uint32_t attributes = 0;
  file_times times;
  std::uint64_t size = 0;
  std::u16string name;
};

// FindFirstFileW / FindNextFileW on "folder\pattern": '*' and '?' match without regard to
// ASCII case; "*.*" matches every name, as on Windows. A pattern "folder\*" also gives "." and
// "..". Without wildcards the name is looked up itself.
class file_search {
 public:
  // valid() false and last error 2 (no match) or 3 (no such folder) when nothing matched.
  explicit file_search(std::u16string_view pattern);
  bool valid() const { return index_ < entries_.size(); }
  const find_data& current() const { return entries_[index_]; }
  // Moves on; false with last error 18 (no more files) at the end.
  bool next();

 private:
  std::vector<find_data> entries_;
  std::size_t index_ = 0;
};
// Windows wildcard match of one name.
bool wildcard_match(std::u16string_view pattern, std::u16string_view name);

// GetDiskFreeSpaceExW for the volume holding the path (or its nearest existing parent). A drive
// letter other than C: with no folder in the prefix fails with error 3, here and in
// get_volume_info.
struct disk_space {
  std::uint64_t free_to_caller = 0;
  std::uint64_t total = 0;
  std::uint64_t total_free = 0;
};
bool get_disk_free_space(std::u16string_view path, disk_space& out);

// GetVolumeInformationW: the file system's name in upper case ("EXT4", "TMPFS", "OVERLAY"),
// a 32-bit serial number of the volume, the maximum component length.
struct volume_info {
  std::u16string file_system;
  std::uint32_t serial = 0;
  std::uint32_t max_component_length = 255;
};
bool get_volume_info(std::u16string_view path, volume_info& out);

}  // namespace platform
