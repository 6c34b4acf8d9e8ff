// Protected calls with traceback and the process-wide error callback.
#include <atomic>
#include <string>

#include "sdk/lua_runtime/environment.h"

namespace lua_runtime {
namespace {

std::atomic<QVLRT_ERROR_CALLBACK> g_callback{nullptr};

}  // namespace

void report_error(lua_State* L, const char16_t* context, const char* message, const char* traceback) {
  if (QVLRT_ERROR_CALLBACK cb = g_callback.load()) {
    try {
      cb(L, context, message ? message : "", traceback ? traceback : "");
    } catch (...) {
      // The callback is foreign code; nothing of it may escape into the script's caller.
    }
  }
}

}  // namespace lua_runtime

extern "C" {

int QVLRT_ErrorHandle(QVLRT_ERROR_CALLBACK callback) {
  lua_runtime::g_callback.store(callback);
  return 0;
}

int QVLRT_LuaCall(lua_State* L, int nargs, int nresults, const char16_t* context) {
  if (!L) return -1;
  if (nargs < 0 || lua_gettop(L) < nargs + 1) {
    lua_runtime::report_error(L, context, "QVLRT_LuaCall: no function below the arguments", "");
    return -1;
  }
  int base = lua_gettop(L) - nargs;  // the function
  lua_getfield(L, LUA_REGISTRYINDEX, "qvlrt.msgh");
  lua_insert(L, base);
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, "qvlrt.last_traceback");
  int status = lua_pcall(L, nargs, nresults, base);
  lua_remove(L, base);
  if (status == 0) return 0;

  std::string message;
  if (const char* m = lua_tostring(L, -1)) {
    message = m;
  } else {
    message = std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
  }
  lua_pop(L, 1);
  std::string traceback;
  lua_getfield(L, LUA_REGISTRYINDEX, "qvlrt.last_traceback");
  if (const char* t = lua_tostring(L, -1)) traceback = t;
  lua_pop(L, 1);
  // A leading newline comes from the empty message given to debug.traceback.
  if (!traceback.empty() && traceback[0] == '\n') traceback.erase(0, 1);
  lua_runtime::report_error(L, context, message.c_str(), traceback.c_str());
  return status;
}

}  // extern "C"
