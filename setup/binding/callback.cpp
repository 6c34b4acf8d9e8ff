#include "setup/binding/callback.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace qv::binding {
namespace {

struct dropped_ref {
  lua_State* L;
  int ref;
};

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
  std::vector<int> refs;
  {
    std::lock_guard<std::mutex> lock(pending_mutex());
    auto& all = pending();
    for (auto it = all.begin(); it != all.end();) {
      if (it->L == L) {
        refs.push_back(it->ref);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  // luaL_unref does not allocate, so no script error can leave this frame with `refs` alive.
  for (int ref : refs) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

std::size_t script_callback::pending_count(lua_State* L) {
  std::lock_guard<std::mutex> lock(pending_mutex());
  std::size_t n = 0;
  for (const dropped_ref& d : pending()) n += d.L == L ? 1 : 0;
  return n;
}

bool script_callback::bind(lua_State* L, int index) {
  if (L == nullptr || lua_type(L, index) != LUA_TFUNCTION) return false;
  release_pending(L);
  lua_pushvalue(L, index);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  reset();
  L_ = L;
  ref_ = ref;
  thread_ = platform::current_thread_id();
  return true;
}

void script_callback::reset() noexcept {
  if (L_ == nullptr) return;
  lua_State* L = std::exchange(L_, nullptr);
  const int ref = std::exchange(ref_, LUA_NOREF);
  if (platform::current_thread_id() == thread_) {
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(pending_mutex());
    pending().push_back({L, ref});
  } catch (...) {
    // No memory to queue it: the registry slot stays taken until the state closes, which is
    // better than touching the state from this thread.
  }
}

bool script_callback::ready_to_call() const {
  if (L_ == nullptr || platform::current_thread_id() != thread_) return false;
  release_pending(L_);
  return true;
}

}  // namespace qv::binding
