// The codec classes as scripts see them, through the real script runtime: codec_test.lua.
#include <gtest/gtest.h>

#include <string>

#include "QVLuaRuntime.h"
#include "setup/binding/push.h"
#include "setup/scriptlib/codec/buffer.h"
#include "setup/scriptlib/codec_classes.h"
#include "setup/scriptlib/utility_registration.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

std::string beside(const char* name) {
  std::string file = __FILE__;
  return file.substr(0, file.find_last_of('/') + 1) + name;
}

// Native code hands a buffer and a stream over to a script; the script's objects keep them alive.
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

class CodecScript : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    runtime_ = QVLRT_GetRuntime(env_, 0);
    L_ = QVLRT_GetLuaState(runtime_);
    ASSERT_NE(L_, nullptr);
    qv::scriptlib::RegisterCodecs(env_, L_);
    qv::scriptlib::RegisterUrlUtility(env_, L_);
    lua_pushcfunction(L_, make_stream);
    lua_setglobal(L_, "make_stream");
  }
  void TearDown() override {
    lua_gc(L_, LUA_GCCOLLECT, 0);
    QVLRT_ReleaseRunTime(runtime_);
    QVLRT_ReleaseEnv(env_);
  }
  qv_test::test_prefix prefix_;
  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME runtime_ = nullptr;
  lua_State* L_ = nullptr;
};

TEST_F(CodecScript, LuaCases) { qv_test::expect_lua_tests_pass(beside("codec_test.lua")); }

}  // namespace
