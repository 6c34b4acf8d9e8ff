// qv.filesystem.path_utility and qv.pathsystem.path_utility: one method table, two objects.
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/module_path.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "setup/scriptlib/path_rules.h"
#include "setup/scriptlib/script_args.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

struct path_utility {};

void* get_path_utility(uintptr_t) {
  static path_utility instance;
  return &instance;
}

using path_rule = std::u16string (*)(std::u16string_view);

template <path_rule Rule>
int apply_rule(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = Rule(arg_wide(L, 2)); });
  push_wide(L, out);
  return 1;
}

// The running program's path; empty when it is longer than MAX_PATH.
std::u16string current_exe_path() {
  std::u16string path = platform::module_file_name();
  if (path.size() > platform::max_path) return {};
  return path;
}

int get_current_exe_path(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = current_exe_path(); });
  push_wide(L, out);
  return 1;
}

int get_current_exe_dir(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = get_upper_dir(current_exe_path()); });
  push_wide(L, out);
  return 1;
}

std::u16string current_module_path() {
  // Any function of this library: the platform finds the module whose mapping holds it.
  return platform::module_file_name_of(reinterpret_cast<const void*>(&get_path_utility));
}

int get_current_module_path(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = current_module_path(); });
  push_wide(L, out);
  return 1;
}

int get_current_module_dir(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = get_upper_dir(current_module_path()); });
  push_wide(L, out);
  return 1;
}

// folder + "\Tovrin\", both created when missing; empty when the folder is unknown.
std::u16string tovrin_folder(std::u16string folder) {
  if (folder.empty()) return {};
  if (!platform::is_path_separator(folder.back())) folder += u'\\';
  platform::create_directory(folder);
  folder += u"Tovrin";
  platform::create_directory(folder);
  return folder + u'\\';
}

int get_common_appdata_dir(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = tovrin_folder(platform::special_folder(platform::csidl::common_appdata)); });
  push_wide(L, out);
  return 1;
}

int get_appdata_dir(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = tovrin_folder(platform::special_folder(platform::csidl::appdata)); });
  push_wide(L, out);
  return 1;
}

int get_tmpdata_dir(lua_State* L) {
  std::u16string out;
  no_throw([&] { out = tovrin_folder(platform::temp_path()); });
  push_wide(L, out);
  return 1;
}

const QVLRT_METHOD kMethods[] = {
    {"get_file_name", apply_rule<get_file_name>, 0},
    {"get_file_main_name", apply_rule<get_file_main_name>, 0},
    {"get_file_ext", apply_rule<get_file_ext>, 0},
    {"get_path_root", apply_rule<get_path_root>, 0},
    {"get_path_dir", apply_rule<get_path_dir>, 0},
    {"get_upper_dir", apply_rule<get_upper_dir>, 0},
    {"get_current_exe_path", get_current_exe_path, 0},
    {"get_current_exe_dir", get_current_exe_dir, 0},
    {"get_current_module_path", get_current_module_path, 0},
    {"get_current_module_dir", get_current_module_dir, 0},
    {"get_common_appdata_dir", get_common_appdata_dir, 0},
    {"get_appdata_dir", get_appdata_dir, 0},
    {"get_tmpdata_dir", get_tmpdata_dir, 0},
    {nullptr, nullptr, 0}};

}  // namespace

void RegisterPathUtilities(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ fs = {get_path_utility, 0, "qv.filesystem.path_utility", "qv.filesystem.path_utility.class", kMethods, 0};
  QVLRT_RegisterGlobalObj(env, fs);
  QVLRT_GLOBAL_OBJ ps = {get_path_utility, 0, "qv.pathsystem.path_utility", "qv.pathsystem.path_utility.class", kMethods, 0};
  QVLRT_RegisterGlobalObj(env, ps);
}

}  // namespace qv::scriptlib
