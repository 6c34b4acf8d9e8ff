// Hosting the script runtime in the client stand-in (see script_mode.h).
#include "sdk/programs/script_mode.h"

#include <cstdio>
#include <string>

#include "QVLuaRuntime.h"
#include "platform/message_loop.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"

namespace sdk_programs {

namespace {

// HostExit's code, once the script asked to end.
bool g_exit_asked = false;
int g_exit_code = 0;

int host_exit(lua_State* L) {
  if (!g_exit_asked) {
    g_exit_asked = true;
    g_exit_code = static_cast<int>(luaL_optinteger(L, 1, 0));
    platform::post_quit_message(g_exit_code);
  }
  return 0;
}

template <typename F>
F entry(platform::module_handle library, const char* name) {
  return reinterpret_cast<F>(platform::get_proc_address(library, name));
}

}  // namespace

int run_script_mode(const std::string& script_path, std::uint32_t timeout_ms) {
  if (script_path.empty()) {
    std::fprintf(stderr, "QVBexmere.exe: -script: needs a file\n");
    return kScriptBadArguments;
  }
  const std::u16string folder = platform::path_folder(platform::module_file_name());

  // The runtime first: the module's load-time code registers into its default environment.
  platform::module_handle runtime_library =
      platform::load_library(platform::path_join_unlimited(folder, u"QVLuaRuntime.dll"));
  auto get_env = entry<QVLRT_ENV (*)(uintptr_t)>(runtime_library, "QVLRT_GetEnv");
  auto get_runtime = entry<QVLRT_RUNTIME (*)(QVLRT_ENV, uintptr_t)>(runtime_library, "QVLRT_GetRuntime");
  auto get_state = entry<lua_State* (*)(QVLRT_RUNTIME)>(runtime_library, "QVLRT_GetLuaState");
  if (!runtime_library || !get_env || !get_runtime || !get_state) {
    std::fprintf(stderr, "QVBexmere.exe: cannot load QVLuaRuntime.dll: %s\n",
                 platform::last_library_error().c_str());
    return kScriptNoRuntime;
  }
  QVLRT_ENV env = get_env(0);
  lua_State* L = env ? get_state(get_runtime(env, 0)) : nullptr;
  if (L == nullptr) {
    std::fprintf(stderr, "QVBexmere.exe: the script runtime has no state\n");
    return kScriptNoRuntime;
  }
  lua_register(L, "HostExit", host_exit);
  const std::string native_folder = platform::to_native_path(folder);
  lua_pushlstring(L, native_folder.data(), native_folder.size());
  lua_setglobal(L, "host_folder");

  if (!platform::load_library(platform::path_join_unlimited(folder, u"LuaQVAccount.dll")))
    std::fprintf(stderr, "QVBexmere.exe: cannot load LuaQVAccount.dll: %s\n",
                 platform::last_library_error().c_str());

  if (luaL_loadfile(L, script_path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "QVBexmere.exe: %s\n", message ? message : "the script failed");
    std::fflush(stdout);
    return kScriptFailed;
  }
  lua_settop(L, 0);
  // The runtime and the environment stay: the module's handlers belong to the state, and the
  // process ends next.

  bool timed_out = false;
  const std::uintptr_t timer = platform::set_thread_timer(timeout_ms, [&](std::uintptr_t) {
    timed_out = true;
    platform::post_quit_message(kScriptTimedOut);
  });
  // HostExit during the run has posted its quit already; the loop ends there.
  platform::run_message_loop();
  platform::kill_thread_timer(timer);
  std::fflush(stdout);
  if (g_exit_asked) return g_exit_code;
  if (timed_out) std::fprintf(stderr, "QVBexmere.exe: the script did not end within %u ms\n", timeout_ms);
  return kScriptTimedOut;
}

}  // namespace sdk_programs
