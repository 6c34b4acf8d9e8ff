// BaseLuaListener: what a script callback binding keeps: the script state it was made in, a
// registry reference to the callback function and one to an optional user value passed back to
// it. The bindings of asynchronous operations (LuaAsynIOCallBack and its kinds) derive from it.
//
// The callback is not checked when it is kept: anything but a function is kept as no reference,
// and a call then fails as a script error under the binding's context name (calling nil), so a
// script sees its mistake where it would see any other error of its callback.
//
// Threads: made, called and destroyed on the script (UI) thread. An operation freed anywhere
// else calls Abandon first: the references are then forgotten without touching the state (a
// few registry slots left to a state that is going away, rather than a call into it from a
// thread that must not make one).
#pragma once

#include <cstdint>

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {

class BaseLuaListener {
 public:
  // The callback at `callback_index`, the user value at `user_index` (stack indexes, negative
  // ones from the top; 0 or an index past the top means none: the callback gets nil). Script
  // thread.
  BaseLuaListener(lua_State* L, int callback_index, int user_index);
  virtual ~BaseLuaListener();
  BaseLuaListener(const BaseLuaListener&) = delete;
  BaseLuaListener& operator=(const BaseLuaListener&) = delete;

  // Forgets the references without touching the state (any thread).
  void Abandon();
  lua_State* state() const { return L_; }
  bool HasFunction() const { return callback_ref_ != LUA_NOREF; }
  // Whether the calling thread may touch the state.
  bool OnScriptThread() const;

  // Calls the callback with the arguments push_args(L) pushes (it returns their count) through
  // the runtime's protected call; errors go to the error callback under `context`. 0 on
  // success; -1 when abandoned or off the script thread; else the runtime's failure code.
  template <typename PushArgs>
  int CallScript(const char16_t* context, PushArgs&& push_args) {
    if (L_ == nullptr || !OnScriptThread()) return -1;
    const int top = lua_gettop(L_);
    PushCallback();
    const int nargs = push_args(L_);
    const int rc = QVLRT_LuaCall(L_, nargs, 0, context);
    lua_settop(L_, top);
    return rc;
  }
  // Pushes the user value (nil when none).
  void PushUserValue(lua_State* L) const;

 private:
  void PushCallback() const;

  lua_State* L_ = nullptr;
  int callback_ref_ = LUA_NOREF;
  int user_ref_ = LUA_NOREF;
  int thread_ref_ = LUA_NOREF;  // the coroutine made in, kept alive (none for the main thread)
  std::uint32_t thread_ = 0;
};

}  // namespace Tovrin::ORN
