/*
 * Binds script functions as event handlers, calls them with one integer, and attaches, detaches
 * and raises them by event name. Attach binds first and only then creates the name's container, so
 * a rejected value leaves no trace. Detach releases the removed handler, which lets a Raise
 * already walking an older copy skip it.
 */
#include "setup/events/lua_event.h"

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {

bool CLuaEvent::Bind(lua_State* L, int index) {
  // A null state or a non-function is refused before the callback holder is touched, so nothing is
  // kept.
  if (L == nullptr || lua_type(L, index) != LUA_TFUNCTION) return false;
  return handler_.bind(L, index);
}

bool CLuaEvent::Call(std::int64_t value) const {
  return Call([value](lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    return 1;
  });
}

bool CLuaMultiEventContainer::Attach(const std::u16string& name, lua_State* L, int index,
                                     std::int32_t* cookie) {
  auto handler = std::make_shared<CLuaEvent>();
  if (!handler->Bind(L, index)) {
    // FindOrCreate is never reached here, so no container appears and the name's counter does not
    // move.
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
  // Releasing matters because a running Raise may still hold a copy of this handler; its IsBound
  // check then skips it.
  if (container->Remove(cookie, &removed) == kEventOk && removed) removed->Release();
}

std::vector<std::shared_ptr<CLuaEvent>> CLuaMultiEventContainer::HandlersOf(const std::u16string& name) {
  IEventEnum<CLuaEvent>* enumerator = nullptr;
  // GetEnumerator serves as the existence check (and resets the container's position), so Find
  // below cannot return null.
  if (GetEnumerator(name, &enumerator) != kEventOk || !enumerator) return {};
  return Find(name)->Snapshot();
}

void CLuaMultiEventContainer::Raise(const std::u16string& name, std::int64_t value) {
  Raise(name, [value](lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    return 1;
  });
}

}  // namespace Tovrin::ORN
