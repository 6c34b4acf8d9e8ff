#include "setup/events/lua_event.h"

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {

bool CLuaEvent::Bind(lua_State* L, int index) {
  if (L == nullptr || lua_type(L, index) != LUA_TFUNCTION) return false;
  return handler_.bind(L, index);
}

bool CLuaEvent::Call(std::int64_t value) const {
  return handler_.call(u"CLuaEvent::Call", [value](lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    return 1;
  }) == 0;
}

bool CLuaMultiEventContainer::Attach(const std::u16string& name, lua_State* L, int index,
                                     std::int32_t* cookie) {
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
