// qv.filesystem.file_utility and qv.filesystem.disk_utility.
#include <cctype>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "setup/scriptlib/path_rules.h"
#include "setup/scriptlib/script_args.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

struct file_utility {};
struct disk_utility {};

void* get_file_utility(uintptr_t) {
  static file_utility instance;
  return &instance;
}

void* get_disk_utility(uintptr_t) {
  static disk_utility instance;
  return &instance;
}

bool path_is_file(std::u16string_view path) {
  if (path.empty()) {
    platform::set_last_error(kInvalidArgument);
    return false;
  }
  const std::uint32_t a = platform::get_file_attributes(path);
  return a != platform::file_attribute::invalid && (a & platform::file_attribute::directory) == 0;
}

int is_file(lua_State* L) {
  bool r = false;
  no_throw([&] { r = path_is_file(arg_wide(L, 2)); });
  lua_pushboolean(L, r);
  return 1;
}

// Attributes first, then a directory search on the path, then the open file's own size.
std::uint64_t file_size(std::u16string_view path) {
  if (path.empty()) {
    platform::set_last_error(kInvalidArgument);
    return 0;
  }
  const std::uint32_t a = platform::get_file_attributes(path);
  if (a != platform::file_attribute::invalid) {
    if (a & platform::file_attribute::directory) return 0;
    if (auto size = platform::get_file_size(path)) return *size;
  }
  platform::file_search search(path);
  if (search.valid()) {
    if (search.current().attributes & platform::file_attribute::directory) return 0;
    return search.current().size;
  }
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::read,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return 0;
  return f.size().value_or(0);
}

int get_filesize(lua_State* L) {
  std::uint64_t size = 0;
  no_throw([&] { size = file_size(arg_wide(L, 2)); });
  lua_pushnumber(L, static_cast<lua_Number>(size));
  return 1;
}

// The disk of a path is its root (get_path_root).
bool disk_space(lua_State* L, platform::disk_space& out) {
  bool ok = false;
  no_throw([&] {
    const std::u16string path = arg_wide(L, 2);
    if (path.empty()) {
      platform::set_last_error(kInvalidArgument);
      return;
    }
    const std::u16string root = get_path_root(path);
    ok = !root.empty() && platform::get_disk_free_space(root, out);
  });
  return ok;
}

int get_partition_capacity(lua_State* L) {
  platform::disk_space d;
  lua_pushnumber(L, disk_space(L, d) ? static_cast<lua_Number>(d.total) : -1);
  return 1;
}

int get_free_partition_space(lua_State* L) {
  platform::disk_space d;
  lua_pushnumber(L, disk_space(L, d) ? static_cast<lua_Number>(d.free_to_caller) : -1);
  return 1;
}

int get_partition_utilization_ratio(lua_State* L) {
  platform::disk_space d;
  if (!disk_space(L, d) || d.total == 0) {
    lua_pushnumber(L, -1);
    return 1;
  }
  const std::uint64_t used = d.total > d.free_to_caller ? d.total - d.free_to_caller : 0;
  lua_pushnumber(L, static_cast<lua_Number>(used) / static_cast<lua_Number>(d.total));
  return 1;
}

int get_disk_format(lua_State* L) {
  std::u16string name;
  no_throw([&] {
    const std::u16string path = arg_wide(L, 2);
    if (path.empty()) {
      platform::set_last_error(kInvalidArgument);
      return;
    }
    platform::volume_info info;
    if (platform::get_volume_info(get_path_root(path), info)) {
      name = info.file_system;
      for (char16_t& c : name)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
  });
  push_wide(L, name);
  return 1;
}

const QVLRT_METHOD kFileMethods[] = {{"is_file", is_file, 0},
                                     {"is_file_exist", is_file, 0},
                                     {"get_filesize", get_filesize, 0},
                                     {nullptr, nullptr, 0}};

const QVLRT_METHOD kDiskMethods[] = {{"get_partition_capacity", get_partition_capacity, 0},
                                     {"get_free_partition_space", get_free_partition_space, 0},
                                     {"get_partition_utilization_ratio", get_partition_utilization_ratio, 0},
                                     {"get_disk_format", get_disk_format, 0},
                                     {nullptr, nullptr, 0}};

}  // namespace

void RegisterFileUtility(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_file_utility, 0, "qv.filesystem.file_utility", "qv.filesystem.file_utility.class", kFileMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

void RegisterDiskUtility(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_disk_utility, 0, "qv.filesystem.disk_utility", "qv.filesystem.disk_utility.class", kDiskMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
