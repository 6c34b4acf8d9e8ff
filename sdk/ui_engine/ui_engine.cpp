// QVUE_ entry points: the headless loader of UI packages.
#include <string>

#include "QVUE.h"
#include "platform/text.h"
#include "sdk/ui_engine/engine_globals.h"
#include "sdk/ui_engine/package_script.h"

namespace {

int raise_argument(lua_State* L) { return lua_error(L); }

// Runs the package's onload.lua; 0 when it loaded and ran without error.
int load_package(const std::string& dir) {
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(runtime);
  int result = -1;
  if (L) {
    const int top = lua_gettop(L);
    ui_engine::install_engine_globals(L);
    ui_engine::push_package_env(L, dir);
    if (ui_engine::load_package_script(L, dir, "onload.lua", -1) == 0) {
      const std::u16string context = platform::utf8_to_utf16(dir + "/onload.lua");
      result = QVLRT_LuaCall(L, 0, 0, context.c_str()) == 0 ? 0 : -3;
    } else {
      // Missing or does not compile: the message goes to the error callback as well.
      const std::u16string context = platform::utf8_to_utf16(dir + "/onload.lua");
      lua_pushcfunction(L, raise_argument);
      lua_insert(L, -2);
      QVLRT_LuaCall(L, 1, 0, context.c_str());
      result = -2;
    }
    lua_settop(L, top);
  }
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
  return result;
}

}  // namespace

extern "C" {

int QVUE_InitLoader(uintptr_t) {
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  if (lua_State* L = QVLRT_GetLuaState(runtime)) ui_engine::install_engine_globals(L);
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
  return 0;
}

int QVUE_LoadXAR(const char* package_dir) {
  if (!package_dir || !*package_dir) return -1;
  try {
    return load_package(package_dir);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
