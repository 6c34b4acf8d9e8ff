/*
 * Pushes texts as byte strings (wide text converted to UTF-8 first), 64-bit integers as 8-byte
 * userdata carrying the registry's "int64" metatable, and buffers, streams and other native
 * objects through their registered script classes; to_int64 and the to_ readers go the other way.
 */
#include "setup/binding/push.h"

#include <cstring>

#include "platform/text.h"
#include "setup/binding/buffer_objects.h"
#include "setup/scriptlib/codec/int64_math.h"

namespace qv::binding {

void push_bytes(lua_State* L, std::string_view bytes) { lua_pushlstring(L, bytes.data(), bytes.size()); }

void push_wide(lua_State* L, std::u16string_view text) { push_bytes(L, platform::utf16_to_utf8(text)); }

void push_int64(lua_State* L, std::int64_t value) {
  void* p = lua_newuserdata(L, sizeof value);
  std::memcpy(p, &value, sizeof value);
  luaL_getmetatable(L, kInt64Registry);
  lua_setmetatable(L, -2);
}

bool to_int64(lua_State* L, int index, std::int64_t& out) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      out = qv::int64_math::from_number_32(lua_tonumber(L, index));
      return true;
    case LUA_TUSERDATA: {
      // The size check comes first; lua_getmetatable pushes nothing when there is no metatable, so
      // this early return leaves the stack as it was.
      if (lua_objlen(L, index) != sizeof out || !lua_getmetatable(L, index)) return false;
      luaL_getmetatable(L, kInt64Registry);
      // Both metatables are compared and popped, so only an exact metatable match copies the bytes
      // out.
      const bool same = lua_rawequal(L, -1, -2) != 0;
      lua_pop(L, 2);
      if (same) std::memcpy(&out, lua_touserdata(L, index), sizeof out);
      return same;
    }
    default:
      return false;
  }
}

void push_buffer(lua_State* L, Tovrin::ORN::BufferHandle* buffer) {
  buffer_handle_class::push_shared(L, buffer);
}
void push_stream(lua_State* L, Tovrin::ORN::BufferStream* stream) {
  buffer_stream_class::push_shared(L, stream);
}
Tovrin::ORN::BufferHandle* to_buffer(lua_State* L, int index) { return buffer_handle_class::to(L, index); }
Tovrin::ORN::BufferStream* to_stream(lua_State* L, int index) { return buffer_stream_class::to(L, index); }

bool push_object(lua_State* L, const char* class_name, void* object) {
  // The runtime's push reports success as 0.
  return QVLRT_PushQVObject(L, class_name, object) == 0;
}

}  // namespace qv::binding
