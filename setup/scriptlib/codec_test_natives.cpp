// Native helpers of codec_test.lua (run by qv_lua_tests): native code hands a buffer and a stream
// over to a script, whose objects then keep them alive.
#include <cstdint>

#include "QVLuaRuntime.h"
#include "setup/binding/push.h"
#include "setup/scriptlib/codec/buffer.h"
#include "setup/scriptlib/codec_classes.h"
#include "tests/script_host/script_host.h"

namespace {

// make_stream(size) -> stream, buffer
int make_stream(lua_State* L) {
  const lua_Number n = luaL_checknumber(L, 1);
  auto* buffer = Tovrin::ORN::BufferHandle::Create(static_cast<std::uint32_t>(n));
  auto* stream = Tovrin::ORN::BufferStream::Create(buffer);
  qv::binding::push_stream(L, stream);
  qv::binding::push_buffer(L, buffer);
  stream->Release();
  buffer->Release();
  return 2;
}

void set_up(lua_State* L) {
  lua_pushcfunction(L, make_stream);
  lua_setglobal(L, "make_stream");
}

}  // namespace

namespace qv_test {
const lua_test_natives lua_test_file_natives{set_up, nullptr};
}  // namespace qv_test
