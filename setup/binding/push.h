// Push helpers for script bindings: texts (narrow as they are, wide as UTF-8), 64-bit integers
// as int64 values, byte buffers and buffer streams, and native objects of registered classes. A
// push raises a script error only when the runtime runs out of memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {
class BufferHandle;
class BufferStream;
}  // namespace Tovrin::ORN

namespace qv::binding {

void push_bytes(lua_State* L, std::string_view bytes);
void push_wide(lua_State* L, std::u16string_view text);
// The same as one overload set, for code written over both character types.
inline void push_text(lua_State* L, std::string_view bytes) { push_bytes(L, bytes); }
inline void push_text(lua_State* L, std::u16string_view text) { push_wide(L, text); }

// int64 values are 8-byte userdata whose metatable is the registry entry "int64" (the int64
// library's table, opened by setup/scriptlib).
inline constexpr char kInt64Registry[] = "int64";
void push_int64(lua_State* L, std::int64_t value);
// An int64 value, or a number as a 32-bit integer sign-extended; false for anything else.
bool to_int64(lua_State* L, int index, std::int64_t& out);

// Byte buffers and buffer streams (reference counted; their script classes are registered with
// the codecs). A push gives the script object a reference of its own, which its __gc gives
// back, so the caller keeps its own; nil for a null pointer.
inline constexpr char kBufferHandleClass[] = "Tovrin.ORN.BufferHandle.Class";
inline constexpr char kBufferStreamClass[] = "Tovrin.ORN.BufferStream.Class";
void push_buffer(lua_State* L, Tovrin::ORN::BufferHandle* buffer);
void push_stream(lua_State* L, Tovrin::ORN::BufferStream* stream);
// The buffer or stream held by the script object at `index`; null for anything else (no
// reference is added: it lives at least as long as the script object stays on the stack).
Tovrin::ORN::BufferHandle* to_buffer(lua_State* L, int index);
Tovrin::ORN::BufferStream* to_stream(lua_State* L, int index);

// A script object of the registered class holding `object`; nil (and false) when the class is
// unknown or the object null. The object stays the caller's unless the class has a __gc.
bool push_object(lua_State* L, const char* class_name, void* object);

}  // namespace qv::binding
