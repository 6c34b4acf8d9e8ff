#include "setup/events/lua_event.h"

#include <QVLuaRuntime.h>

namespace Tovrin::ORN {

CLuaEvent::~CLuaEvent() { Release(); }

bool CLuaEvent::Bind(lua_State* L, int index) {
  if (!L || lua_type(L, index) != LUA_TFUNCTION) return false;
  Release();
  lua_pushvalue(L, index);
  state_ = L;
  ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  if (ref_ == LUA_NOREF || ref_ == LUA_REFNIL) {
    ref_ = 0;
    state_ = nullptr;
    return false;
  }
  return true;
}

void CLuaEvent::Release() {
  if (state_ && ref_ != 0) luaL_unref(state_, LUA_REGISTRYINDEX, ref_);
  state_ = nullptr;
  ref_ = 0;
}

bool CLuaEvent::Call(std::int64_t value) const {
  if (!state_ || ref_ == 0) return false;
  lua_State* L = state_;
  int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  lua_pushinteger(L, static_cast<lua_Integer>(value));
  int rc = QVLRT_LuaCall(L, 1, 0, u"CLuaEvent::Call");
  lua_settop(L, top);
  return rc == 0;
}

bool CLuaMultiEventContainer::Attach(const std::u16string& name, lua_State* L, int index, std::int32_t* cookie) {
  auto handler = std::make_shared<CLuaEvent>();
  if (!handler->Bind(L, index)) {
    if (cookie) *cookie = 0;
    return false;
  }
  std::int32_t c = FindOrCreate(name).Add(std::move(handler));
  if (cookie) *cookie = c;
  return true;
}

void CLuaMultiEventContainer::Detach(const std::u16string& name, std::int32_t cookie) {
  CEventContainer<CLuaEvent>* container = Find(name);
  if (!container) return;
  std::shared_ptr<CLuaEvent> removed;
  if (container->Remove(cookie, &removed) == kEventOk && removed) removed->Release();
}

void CLuaMultiEventContainer::Raise(const std::u16string& name, std::int64_t value) {
  IEventEnum<CLuaEvent>* enumerator = nullptr;
  if (GetEnumerator(name, &enumerator) != kEventOk || !enumerator) return;
  // Walk a copy: a handler may attach or detach handlers of this very event.
  auto handlers = Find(name)->Snapshot();
  for (const auto& handler : handlers) {
    if (handler->IsBound()) handler->Call(value);
  }
}

}  // namespace Tovrin::ORN
