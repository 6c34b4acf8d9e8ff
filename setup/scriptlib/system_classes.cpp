// qv.win32.version_utility and qv.win32.shell_utility. A failure gives the result each method
// states; a wrong self gives nil.
#include "platform/process.h"
#include "platform/version_resource.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/utility_classes.h"
#include "setup/scriptlib/version_compare.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// The name pair under which kit::global_object registers the version utility.
struct version_utility {
  static constexpr kit::global_row rows[] = {{"qv.win32.version_utility", "qv.win32.version_utility.class"}};
};
struct shell_utility {
  static constexpr kit::global_row rows[] = {{"qv.win32.shell_utility", "qv.win32.shell_utility.class"}};
};
using version_object = kit::global_object<version_utility>;
using shell_object = kit::global_object<shell_utility>;

// Failure result of both version getters: four nils, so a script unpacking major, minor, build and
// revision gets as many values as on success.
int four_nils(lua_State* L) {
  for (int i = 0; i < 4; ++i) lua_pushnil(L);
  return 4;
}

// Reads the version resource of the path in argument 2; Product picks the product version over the
// file version, so one body serves get_product_version and get_file_version.
template <bool Product>
int get_version(lua_State* L) {
  return version_object::method(L, four_nils, [&](version_utility&) {
    const std::u16string path = kit::wide(L, 2);
    // An empty path skips the read, and both it and a read that yields nothing answer four nils.
    const std::optional<platform::version_resource> v =
        path.empty() ? std::nullopt : platform::read_version_resource(path);
    if (!v) return four_nils(L);
    const platform::fixed_version& f = Product ? v->product : v->file;
    lua_pushinteger(L, f.major());
    lua_pushinteger(L, f.minor());
    lua_pushinteger(L, f.build());
    lua_pushinteger(L, f.revision());
    return 4;
  });
}

int compare_version(lua_State* L) {
  return version_object::method(L, kit::nil, [&](version_utility&) {
    const std::optional<int> r = compare_version_texts(kit::wide(L, 2), kit::wide(L, 3));
    return r ? kit::push_value(L, *r) : kit::push_value(L, kit::nil);
  });
}

int is_process_exist(lua_State* L) {
  return shell_object::method(L, false, [&](shell_utility&) {
    const std::u16string name = kit::wide(L, 2);
    // True only for a non-empty name that matches the image name of at least one process; an empty
    // name never reaches the process search.
    return kit::push_value(L, !name.empty() && !platform::find_processes_by_image_name(name).empty());
  });
}

const QVLRT_METHOD kVersionMethods[] = {{"get_file_version", get_version<false>, 0},
                                        {"get_product_version", get_version<true>, 0},
                                        {"compare_version", compare_version, 0},
                                        {nullptr, nullptr, 0}};
const QVLRT_METHOD kShellMethods[] = {{"is_process_exist", is_process_exist, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterVersionUtility(QVLRT_ENV env) { version_object::register_in(env, kVersionMethods); }

void RegisterShellUtility(QVLRT_ENV env) { shell_object::register_in(env, kShellMethods); }

}  // namespace qv::scriptlib
