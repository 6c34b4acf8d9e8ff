// qv.win32.version_utility and qv.win32.shell_utility.
#include "platform/process.h"
#include "platform/version_resource.h"
#include "setup/scriptlib/script_args.h"
#include "setup/scriptlib/utility_classes.h"
#include "setup/scriptlib/version_compare.h"

namespace qv::scriptlib {
namespace {

struct version_utility {};
struct shell_utility {};

void* get_version_utility(uintptr_t) {
  static version_utility instance;
  return &instance;
}

void* get_shell_utility(uintptr_t) {
  static shell_utility instance;
  return &instance;
}

template <bool Product>
int get_version(lua_State* L) {
  std::optional<platform::version_resource> v;
  no_throw([&] {
    const std::u16string path = arg_wide(L, 2);
    if (!path.empty()) v = platform::read_version_resource(path);
  });
  if (!v) {
    for (int i = 0; i < 4; ++i) lua_pushnil(L);
    return 4;
  }
  const platform::fixed_version& f = Product ? v->product : v->file;
  lua_pushinteger(L, f.major());
  lua_pushinteger(L, f.minor());
  lua_pushinteger(L, f.build());
  lua_pushinteger(L, f.revision());
  return 4;
}

int compare_version(lua_State* L) {
  std::optional<int> r;
  no_throw([&] { r = compare_version_texts(arg_wide(L, 2), arg_wide(L, 3)); });
  if (r)
    lua_pushinteger(L, *r);
  else
    lua_pushnil(L);
  return 1;
}

int is_process_exist(lua_State* L) {
  bool found = false;
  no_throw([&] {
    const std::u16string name = arg_wide(L, 2);
    found = !name.empty() && !platform::find_processes_by_image_name(name).empty();
  });
  lua_pushboolean(L, found);
  return 1;
}

const QVLRT_METHOD kVersionMethods[] = {{"get_file_version", get_version<false>, 0},
                                        {"get_product_version", get_version<true>, 0},
                                        {"compare_version", compare_version, 0},
                                        {nullptr, nullptr, 0}};
const QVLRT_METHOD kShellMethods[] = {{"is_process_exist", is_process_exist, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterVersionUtility(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_version_utility, 0, "qv.win32.version_utility", "qv.win32.version_utility.class",
                        kVersionMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

void RegisterShellUtility(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_shell_utility, 0, "qv.win32.shell_utility", "qv.win32.shell_utility.class", kShellMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
