/*
 * Stores a script function as a registry reference, dropping any earlier reference first so none
 * is left behind.
 */
#include "setup/net/lua_event_slot.h"

namespace qv::win32::net {

void lua_event_slot::attach(lua_State* state) {
  detach();
  L = state;
  ref = luaL_ref(state, LUA_REGISTRYINDEX);
}

void lua_event_slot::detach() {
  if (L && ref != LUA_NOREF && ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  L = nullptr;
  ref = LUA_NOREF;
}

}  // namespace qv::win32::net
