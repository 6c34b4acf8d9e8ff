#include "setup/binding/callback.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace qv::binding {
namespace {

// Every Lua thread of a state shares its registry: the registry's address names the state.
const void* state_key(lua_State* L) { return lua_topointer(L, LUA_REGISTRYINDEX); }

struct dropped_ref {
  const void* state;
  int ref;
  int thread_ref;
};

void unref(lua_State* L, int ref, int thread_ref) {
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  // The coroutine goes last: L may be that coroutine, and it stays alive until this returns
  // because the collector does not run inside luaL_unref.
  if (thread_ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, thread_ref);
}

std::mutex& pending_mutex() {
  static std::mutex m;
  return m;
}

std::vector<dropped_ref>& pending() {
  static std::vector<dropped_ref> v;
  return v;
}

}  // namespace

void script_callback::release_pending(lua_State* L) {
  const void* key = state_key(L);
  std::vector<dropped_ref> refs;
  {
    std::lock_guard<std::mutex> lock(pending_mutex());
    auto& all = pending();
    for (auto it = all.begin(); it != all.end();) {
      if (it->state == key) {
        refs.push_back(*it);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  // luaL_unref does not allocate, so no script error can leave this frame with `refs` alive.
  for (const dropped_ref& d : refs) unref(L, d.ref, d.thread_ref);
}

std::size_t script_callback::pending_count(lua_State* L) {
  const void* key = state_key(L);
  std::lock_guard<std::mutex> lock(pending_mutex());
  std::size_t n = 0;
  for (const dropped_ref& d : pending()) n += d.state == key ? 1 : 0;
  return n;
}

bool script_callback::bind(lua_State* L, int index) {
  if (L == nullptr || lua_type(L, index) != LUA_TFUNCTION) return false;
  release_pending(L);
  lua_pushvalue(L, index);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  int thread_ref = LUA_NOREF;
  if (lua_pushthread(L) == 1)
    lua_pop(L, 1);  // the main thread lives as long as the state
  else
    thread_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  reset();
  L_ = L;
  ref_ = ref;
  thread_ref_ = thread_ref;
  state_ = state_key(L);
  thread_ = platform::current_thread_id();
  return true;
}

void script_callback::reset() noexcept {
  if (L_ == nullptr) return;
  lua_State* L = std::exchange(L_, nullptr);
  const int ref = std::exchange(ref_, LUA_NOREF);
  const int thread_ref = std::exchange(thread_ref_, LUA_NOREF);
  if (platform::current_thread_id() == thread_) {
    unref(L, ref, thread_ref);
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(pending_mutex());
    pending().push_back({state_, ref, thread_ref});
  } catch (...) {
    // No memory to queue it: the registry slot stays taken until the state closes, which is
    // better than touching the state from this thread.
  }
}

bool script_callback::ready_to_call(lua_State* running) const {
  if (L_ == nullptr || running == nullptr || platform::current_thread_id() != thread_) return false;
  if (running != L_ && state_key(running) != state_) return false;  // another state's thread
  release_pending(running);
  return true;
}

}  // namespace qv::binding
