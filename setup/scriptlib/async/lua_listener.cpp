#include "setup/scriptlib/async/lua_listener.h"

#include "platform/thread.h"

namespace Tovrin::ORN {

BaseLuaListener::BaseLuaListener(lua_State* L, int callback_index, int user_index)
    : L_(L), thread_(platform::current_thread_id()) {
  if (L_ == nullptr) return;
  const int top = lua_gettop(L_);
  if (callback_index < 0) callback_index = top + callback_index + 1;  // relative to the top
  if (user_index < 0) user_index = top + user_index + 1;
  if (callback_index > 0 && callback_index <= top && lua_isfunction(L_, callback_index)) {
    lua_pushvalue(L_, callback_index);
    callback_ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
  }
  if (user_index > 0 && user_index <= top && !lua_isnil(L_, user_index)) {
    lua_pushvalue(L_, user_index);
    user_ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
  }
  // Made inside a coroutine: keep it, since the calls later run on its stack.
  if (lua_pushthread(L_) == 1) {
    lua_pop(L_, 1);
  } else {
    thread_ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
  }
}

BaseLuaListener::~BaseLuaListener() {
  if (L_ == nullptr || !OnScriptThread()) return;  // off the script thread: left to the state
  lua_State* L = L_;
  L_ = nullptr;
  if (callback_ref_ != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, callback_ref_);
  if (user_ref_ != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, user_ref_);
  if (thread_ref_ != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, thread_ref_);
}

void BaseLuaListener::Abandon() {
  L_ = nullptr;
  callback_ref_ = user_ref_ = thread_ref_ = LUA_NOREF;
}

bool BaseLuaListener::OnScriptThread() const { return thread_ == platform::current_thread_id(); }

void BaseLuaListener::PushCallback() const {
  if (callback_ref_ == LUA_NOREF) {
    lua_pushnil(L_);  // calling it raises the error the script should see
  } else {
    lua_rawgeti(L_, LUA_REGISTRYINDEX, callback_ref_);
  }
}

void BaseLuaListener::PushUserValue(lua_State* L) const {
  if (user_ref_ == LUA_NOREF) {
    lua_pushnil(L);
  } else {
    lua_rawgeti(L, LUA_REGISTRYINDEX, user_ref_);
  }
}

}  // namespace Tovrin::ORN
