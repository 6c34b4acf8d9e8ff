// One script event slot: the script state and a registry reference to the handler.
#pragma once

#include <QVLuaRuntime.h>

#include <string>

namespace qv::win32::net {

struct lua_event_slot {
  lua_State* L = nullptr;
  int ref = LUA_NOREF;  // -2 while empty

  bool filled() const { return L != nullptr; }
  // Stores the function on top of L's stack (popping it).
  void attach(lua_State* state);
  void detach();
  // Saves the stack top, pushes the handler and `push_args` arguments (pushed by the callback),
  // calls it through the runtime and restores the top. 0 on success; nresults results are
  // handed to `take_results` before the top is restored.
  template <typename PushArgs, typename TakeResults>
  int call(int nresults, const char16_t* context, PushArgs push_args, TakeResults take_results) {
    if (!L) return -1;
    lua_State* state = L;
    int top = lua_gettop(state);
    lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    int nargs = push_args(state);
    int rc = QVLRT_LuaCall(state, nargs, nresults, context);
    if (rc == 0) take_results(state);
    lua_settop(state, top);
    return rc;
  }
};

}  // namespace qv::win32::net
