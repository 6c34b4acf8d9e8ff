// qv.filesystem.file_utility and qv.filesystem.disk_utility. A failure gives the result each
// method states; a wrong self gives nil.
#include "platform/error.h"
#include "platform/file_ops.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/path_rules.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// Stateless; each carries the rows table kit::global_object uses when registering its methods.
struct file_utility {
  static constexpr kit::global_row rows[] = {
      {"qv.filesystem.file_utility", "qv.filesystem.file_utility.class"}};
};
struct disk_utility {
  static constexpr kit::global_row rows[] = {
      {"qv.filesystem.disk_utility", "qv.filesystem.disk_utility.class"}};
};
using file_object = kit::global_object<file_utility>;
using disk_object = kit::global_object<disk_utility>;

// True only for a path whose attributes can be read and lack the directory flag; a missing path
// and a folder both give false.
bool path_is_file(std::u16string_view path) {
  if (path.empty()) {
    platform::set_last_error(kInvalidArgument);
    return false;
  }
  const std::uint32_t a = platform::get_file_attributes(path);
  return a != platform::file_attribute::invalid && (a & platform::file_attribute::directory) == 0;
}

int is_file(lua_State* L) {
  return file_object::method(
      L, false, [&](file_utility&) { return kit::push_value(L, path_is_file(kit::wide(L, 2))); });
}

// Attributes first, then a directory search on the path, then the open file's own size.
std::uint64_t file_size(std::u16string_view path) {
  if (path.empty()) {
    platform::set_last_error(kInvalidArgument);
    return 0;
  }
  const std::uint32_t a = platform::get_file_attributes(path);
  if (a != platform::file_attribute::invalid) {
    // A folder reports size 0.
    if (a & platform::file_attribute::directory) return 0;
    if (auto size = platform::get_file_size(path)) return *size;
  }
  // Reached when the attributes or the size cannot be read; a search on the path itself returns
  // that entry's recorded data.
  platform::file_search search(path);
  if (search.valid()) {
    if (search.current().attributes & platform::file_attribute::directory) return 0;
    return search.current().size;
  }
  // Last fallback: open for reading and ask the handle. Every failure ends in 0, which cannot be
  // told apart from an empty file.
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::read,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return 0;
  return f.size().value_or(0);
}

int get_filesize(lua_State* L) {
  return file_object::method(L, lua_Number(0), [&](file_utility&) {
    // The size becomes a lua_Number, exact up to 2^53 bytes.
    return kit::push_value(L, static_cast<lua_Number>(file_size(kit::wide(L, 2))));
  });
}

// The disk of a path is its root (get_path_root).
bool disk_space(std::u16string_view path, platform::disk_space& out) {
  if (path.empty()) {
    platform::set_last_error(kInvalidArgument);
    return false;
  }
  // Space is asked of the root, so any path on a disk gives that disk's figures; an empty root
  // fails.
  const std::u16string root = get_path_root(path);
  return !root.empty() && platform::get_disk_free_space(root, out);
}

// A disk method whose one number is what `f` makes of the disk's space; -1 when the disk cannot
// be queried.
template <typename F>
int disk_number(lua_State* L, F&& f) {
  // f runs only after a successful query, so it never sees an unfilled disk_space.
  return disk_object::method(L, lua_Number(-1), [&](disk_utility&) {
    platform::disk_space d;
    return kit::push_value(L, disk_space(kit::wide(L, 2), d) ? f(d) : lua_Number(-1));
  });
}

int get_partition_capacity(lua_State* L) {
  return disk_number(L, [](const platform::disk_space& d) { return static_cast<lua_Number>(d.total); });
}

int get_free_partition_space(lua_State* L) {
  return disk_number(L,
                     [](const platform::disk_space& d) { return static_cast<lua_Number>(d.free_to_caller); });
}

// Used over total, with used clamped at 0 when free_to_caller exceeds total. Example: total 200,
// free 50 gives 150 / 200 = 0.75; a zero total gives -1 instead of a division by zero.
int get_partition_utilization_ratio(lua_State* L) {
  return disk_number(L, [](const platform::disk_space& d) {
    if (d.total == 0) return lua_Number(-1);
    const std::uint64_t used = d.total > d.free_to_caller ? d.total - d.free_to_caller : 0;
    return static_cast<lua_Number>(used) / static_cast<lua_Number>(d.total);
  });
}

// Returns the volume's file system name with ASCII letters upper-cased, e.g. "ntfs" becomes
// "NTFS"; an empty path or a failed volume query gives an empty string.
std::u16string disk_format(std::u16string_view path) {
  if (path.empty()) {
    platform::set_last_error(kInvalidArgument);
    return {};
  }
  platform::volume_info info;
  if (!platform::get_volume_info(get_path_root(path), info)) return {};
  std::u16string name = info.file_system;
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return name;
}

int get_disk_format(lua_State* L) {
  return disk_object::method(L, "", [&](disk_utility&) {
    return kit::push_value(L, std::u16string_view(disk_format(kit::wide(L, 2))));
  });
}

// is_file_exist shares is_file, so it too reports false for a folder.
const QVLRT_METHOD kFileMethods[] = {{"is_file", is_file, 0},
                                     {"is_file_exist", is_file, 0},
                                     {"get_filesize", get_filesize, 0},
                                     {nullptr, nullptr, 0}};

// All four read argument 2 as the path and measure the disk holding it.
const QVLRT_METHOD kDiskMethods[] = {{"get_partition_capacity", get_partition_capacity, 0},
                                     {"get_free_partition_space", get_free_partition_space, 0},
                                     {"get_partition_utilization_ratio", get_partition_utilization_ratio, 0},
                                     {"get_disk_format", get_disk_format, 0},
                                     {nullptr, nullptr, 0}};

}  // namespace

void RegisterFileUtility(QVLRT_ENV env) { file_object::register_in(env, kFileMethods); }

void RegisterDiskUtility(QVLRT_ENV env) { disk_object::register_in(env, kDiskMethods); }

}  // namespace qv::scriptlib
