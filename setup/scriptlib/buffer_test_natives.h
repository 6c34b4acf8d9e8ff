// A native function for script tests of the buffer classes: make_stream(n) gives a stream over a
// new n-byte buffer, and the buffer, as native code hands both to a script and keeps nothing.
#pragma once

#include <cstdint>

#include "QVLuaRuntime.h"
#include "setup/binding/push.h"
#include "setup/scriptlib/codec/buffer.h"

namespace qv_test {

inline int make_stream(lua_State* L) {
  const lua_Number n = luaL_checknumber(L, 1);
  luaL_argcheck(L, n >= 0 && n <= 0xFFFFFFFF, 1, "size out of range");
  auto* buffer = Tovrin::ORN::BufferHandle::Create(static_cast<std::uint32_t>(n));
  auto* stream = Tovrin::ORN::BufferStream::Create(buffer);
  qv::binding::push_stream(L, stream);
  qv::binding::push_buffer(L, buffer);
  stream->Release();
  buffer->Release();
  return 2;
}

}  // namespace qv_test
