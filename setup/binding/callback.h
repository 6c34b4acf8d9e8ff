// script_callback: a script function kept for a later call from native code (an event handler, a
// completion callback). It holds a registry reference to the function and calls it through the
// runtime's protected call, so a script error never unwinds native frames: it goes to the error
// callback with the context name given here (e.g. u"CLuaEvent::Call") and the call reports it.
//
// The function is called on the Lua thread it was bound from. Bound from a coroutine, the
// callback also keeps that coroutine alive (a collected coroutine's state would dangle); its
// calls then run on the coroutine's stack, which serves a finished coroutine as well.
//
// A call touches nothing of the holder after the script ran, so a handler may replace or drop
// the very callback that runs it.
//
// Threads: a callback is bound, called and released on the script (UI) thread, the thread that
// bound it. Dropping one on another thread (a worker's last reference to a request, say) does not
// touch the Lua state there: the reference is queued and the script thread releases it at its
// next bind, call or reset of any callback of that state (or at release_pending).
#pragma once

#include <cstdint>
#include <type_traits>

#include "QVLuaRuntime.h"

namespace qv::binding {

class script_callback {
 public:
  script_callback() = default;
  ~script_callback() { reset(); }
  script_callback(const script_callback&) = delete;
  script_callback& operator=(const script_callback&) = delete;

  // Keeps the function at `index`, replacing the one held before. Anything but a function is
  // refused (false) and changes nothing.
  bool bind(lua_State* L, int index);
  // Lets go of the function (queued when called off the script thread).
  void reset() noexcept;
  bool bound() const { return L_ != nullptr; }
  lua_State* state() const { return L_; }

  // Calls the function with the arguments push_args(L) pushes (it returns their count) and
  // hands `nresults` results to take_results(L) before the stack is restored. 0 on success; -1
  // when nothing is bound or the caller is not on the script thread; otherwise the runtime's
  // failure code (the error went to the error callback with `context`).
  template <typename PushArgs, typename TakeResults>
  int call(const char16_t* context, int nresults, PushArgs&& push_args, TakeResults&& take_results) const {
    return call_in(L_, context, nresults, push_args, take_results);
  }
  // The same on `running`, a Lua thread of the same state that runs now: a callback fired from
  // inside a binding (a parser's events) runs on the caller's thread, as a script would call it.
  template <typename PushArgs, typename TakeResults>
  int call_in(lua_State* running, const char16_t* context, int nresults, PushArgs&& push_args,
              TakeResults&& take_results) const {
    if (!ready_to_call(running)) return -1;
    lua_State* L = running;
    const int top = lua_gettop(L);
    // Pushing the arguments can run out of script memory, which Lua raises as an error: under
    // lua_cpcall it stops there (LUA_ERRMEM) instead of unwinding the native frames that fire
    // the callback (a parser's, holding objects with destructors).
    using frame_type = call_frame<std::remove_reference_t<PushArgs>, std::remove_reference_t<TakeResults>>;
    frame_type frame{ref_, context, nresults, &push_args, &take_results, -1};
    const int status = lua_cpcall(L, &frame_type::run, &frame);
    lua_settop(L, top);
    return status != 0 ? status : frame.rc;
  }
  template <typename PushArgs>
  int call(const char16_t* context, PushArgs&& push_args) const {
    return call(context, 0, push_args, [](lua_State*) {});
  }
  int call(const char16_t* context) const {
    return call(
        context, 0, [](lua_State*) { return 0; }, [](lua_State*) {});
  }

  // Releases the references of L's state (any of its Lua threads) dropped off the script
  // thread. Call on the script thread.
  static void release_pending(lua_State* L);
  // How many dropped references wait for L's thread (tests).
  static std::size_t pending_count(lua_State* L);

 private:
  bool ready_to_call(lua_State* running) const;

  // What the protected part of a call needs; run() executes inside lua_cpcall, and neither it
  // nor the push and take functions own anything with a destructor.
  template <typename PushArgs, typename TakeResults>
  struct call_frame {
    int ref;
    const char16_t* context;
    int nresults;
    PushArgs* push_args;
    TakeResults* take_results;
    int rc;

    static int run(lua_State* L) {
      auto* f = static_cast<call_frame*>(lua_touserdata(L, 1));
      lua_pop(L, 1);
      lua_rawgeti(L, LUA_REGISTRYINDEX, f->ref);
      const int nargs = (*f->push_args)(L);
      f->rc = QVLRT_LuaCall(L, nargs, f->nresults, f->context);
      if (f->rc == 0) (*f->take_results)(L);
      return 0;
    }
  };

  lua_State* L_ = nullptr;
  int ref_ = LUA_NOREF;
  int thread_ref_ = LUA_NOREF;   // the coroutine bound from, kept alive; LUA_NOREF for a main thread
  const void* state_ = nullptr;  // the state's identity, for references dropped off its thread
  std::uint32_t thread_ = 0;
};

}  // namespace qv::binding
