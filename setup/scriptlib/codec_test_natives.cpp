// Native helpers of codec_test.lua (run by qv_lua_tests): native code hands a buffer and a stream
// over to a script, whose objects then keep them alive.
#include <cstdint>

#include "QVLuaRuntime.h"
#include "setup/binding/push.h"
#include "setup/scriptlib/buffer_test_natives.h"
#include "setup/scriptlib/codec/buffer.h"
#include "setup/scriptlib/codec_classes.h"
#include "tests/script_host/script_host.h"

namespace {

void set_up(lua_State* L) {
  lua_pushcfunction(L, qv_test::make_stream);
  lua_setglobal(L, "make_stream");
}

}  // namespace

namespace qv_test {
const lua_test_natives lua_test_file_natives{set_up, nullptr};
}  // namespace qv_test
