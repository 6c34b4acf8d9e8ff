// qv.filesystem.path_utility and qv.pathsystem.path_utility: one method table, two objects.
// Every method answers "" when it fails, nil when called on anything but a path utility.
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/module_path.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/path_rules.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// Two rows, each a global name with its class name, so the one method table below is reached under
// both names.
struct path_utility {
  static constexpr kit::global_row rows[] = {
      {"qv.filesystem.path_utility", "qv.filesystem.path_utility.class"},
      {"qv.pathsystem.path_utility", "qv.pathsystem.path_utility.class"}};
};
using object = kit::global_object<path_utility>;

// A method whose one result is the path `f` gives.
template <typename F>
int path_result(lua_State* L, F&& f) {
  // f runs only inside the method callback; its returned string lives until the end of the full
  // expression, so the view pushed from it stays valid while it is pushed.
  return object::method(L, "", [&](path_utility&) { return kit::push_value(L, std::u16string_view(f())); });
}

using path_rule = std::u16string (*)(std::u16string_view);

template <path_rule Rule>
int apply_rule(lua_State* L) {
  // The path is argument 2, read as UTF-16. A rule that fails returns an empty string, which is
  // what gets pushed.
  return path_result(L, [&] { return Rule(kit::wide(L, 2)); });
}

// The running program's path; empty when it is longer than MAX_PATH.
std::u16string current_exe_path() {
  std::u16string path = platform::module_file_name();
  // A path over the limit gives empty, and get_current_exe_dir then gets empty too, because
  // get_upper_dir of "" has no separator.
  if (path.size() > platform::max_path) return {};
  return path;
}

int get_current_exe_path(lua_State* L) { return path_result(L, current_exe_path); }

int get_current_exe_dir(lua_State* L) {
  // For "C:\p\a.exe" this gives "C:\p\": the name has no trailing separator to drop, so the folder
  // up to the last separator is kept.
  return path_result(L, [] { return get_upper_dir(current_exe_path()); });
}

std::u16string current_module_path() {
  // Any function of this library: the platform finds the module whose mapping holds it.
  return platform::module_file_name_of(reinterpret_cast<const void*>(&current_exe_path));
}

int get_current_module_path(lua_State* L) { return path_result(L, current_module_path); }

int get_current_module_dir(lua_State* L) {
  // Same as get_current_exe_dir, but starting from the module that holds this code.
  return path_result(L, [] { return get_upper_dir(current_module_path()); });
}

// folder + "\Tovrin\", both created when missing; empty when the folder is unknown.
std::u16string tovrin_folder(std::u16string folder) {
  // An unknown folder gives empty and creates nothing.
  if (folder.empty()) return {};
  // Either separator counts as a trailing one, so "C:\Data/" gets no extra backslash.
  if (!platform::is_path_separator(folder.back())) folder += u'\\';
  platform::create_directory(folder);
  folder += u"Tovrin";
  // Results of create_directory are not checked, so the path is returned whether or not each
  // folder could be created. Example: "C:\ProgramData" gives "C:\ProgramData\Tovrin\".
  platform::create_directory(folder);
  return folder + u'\\';
}

int get_common_appdata_dir(lua_State* L) {
  return path_result(L,
                     [] { return tovrin_folder(platform::special_folder(platform::csidl::common_appdata)); });
}

int get_appdata_dir(lua_State* L) {
  return path_result(L, [] { return tovrin_folder(platform::special_folder(platform::csidl::appdata)); });
}

int get_tmpdata_dir(lua_State* L) {
  // Unlike the two folders above, the temporary folder comes from platform::temp_path rather than
  // a special-folder id.
  return path_result(L, [] { return tovrin_folder(platform::temp_path()); });
}

// The six text rules share apply_rule; the rest compute the path themselves and ignore any
// argument.
const QVLRT_METHOD kMethods[] = {{"get_file_name", apply_rule<get_file_name>, 0},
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

void RegisterPathUtilities(QVLRT_ENV env) { object::register_in(env, kMethods); }

}  // namespace qv::scriptlib
