// The buffer classes and the int64 library at the binding edge: every method called on a wrong
// self, arguments of the wrong type, and C++ allocation failing inside a method (the shared
// failing allocator replaces operator new in this program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "QVLuaRuntime.h"
#include "setup/binding/push.h"
#include "setup/scriptlib/buffer_test_natives.h"
#include "setup/scriptlib/codec/buffer.h"
#include "setup/scriptlib/utility_registration.h"
#include "tests/support/failing_allocator.h"

namespace {

class CodecBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    runtime_ = QVLRT_GetRuntime(env_, 0);
    L = QVLRT_GetLuaState(runtime_);
    qv::scriptlib::RegisterCodecs(env_, L);
    lua_register(L, "make_stream", qv_test::make_stream);
    // results(...): the count of results, then each as text: "2:nil,nil".
    ASSERT_TRUE(run(
        "function results(...) local t = {} for i = 1, select('#', ...) do "
        "t[i] = tostring((select(i, ...))) end return select('#', ...) .. ':' .. table.concat(t, ',') end"));
  }
  void TearDown() override {
    lua_settop(L, 0);
    run("s, b, other, dead = nil, nil, nil, nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    QVLRT_ReleaseRunTime(runtime_);
    QVLRT_ReleaseEnv(env_);
  }
  bool run(const std::string& code) {
    const bool ok = luaL_dostring(L, code.c_str()) == 0;
    if (!ok) ADD_FAILURE() << lua_tostring(L, -1);
    lua_settop(L, 0);
    return ok;
  }
  // The text of `expression`, or "error: ..." when it raised; with allocation failing when asked.
  std::string eval(const std::string& expression, bool failing = false) {
    if (luaL_loadstring(L, ("return tostring(" + expression + ")").c_str()) != 0) return "compile error";
    const int rc = [&] {
      qv_test::failing_allocations guard(failing ? 0 : -1);
      return lua_pcall(L, 0, 1, 0);
    }();
    std::string out = rc == 0 ? lua_tostring(L, -1) : std::string("error: ") + lua_tostring(L, -1);
    lua_settop(L, 0);
    return out;
  }
  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME runtime_ = nullptr;
  lua_State* L = nullptr;
};

// What each method of a class gives when called on anything but one of its objects.
struct wrong_self_row {
  const char* method;
  const char* args;      // the arguments after the self
  const char* expected;  // results() of the call
};

constexpr const char* kWrongSelves[] = {"42", "nil", "{}", "'text'", "other", "dead", "int64.fromnumber(1)"};

TEST_F(CodecBinding, EveryStreamMethodOnAWrongSelfGivesItsDocumentedResult) {
  const wrong_self_row rows[] = {
      {"WriteByte", "1", "1:nil"},
      {"ReadByte", "", "2:nil,nil"},
      {"WriteChar", "1", "1:nil"},
      {"ReadChar", "", "2:nil,nil"},
      {"WriteShort", "1", "1:nil"},
      {"ReadShort", "", "2:nil,nil"},
      {"WriteUShort", "1", "1:nil"},
      {"ReadUShort", "", "2:nil,nil"},
      {"WriteInt32", "1", "1:nil"},
      {"ReadInt32", "", "2:nil,nil"},
      {"WriteUInt32", "1", "1:nil"},
      {"ReadUInt32", "", "2:nil,nil"},
      {"WriteInt64", "int64.fromnumber(1)", "1:nil"},
      {"ReadInt64", "", "2:nil,nil"},
      {"WriteUInt64", "int64.fromnumber(1)", "1:nil"},
      {"ReadUInt64", "", "2:nil,nil"},
      {"WriteBufferHandle", "b", "1:nil"},
      {"WriteUTF8String", "'abc'", "1:nil"},
      {"WriteUTF8StringWithShortLength", "'abc'", "1:nil"},
      {"ReadUTF8StringWithShortLength", "", "2:nil,nil"},
      {"WriteUTF8StringWithIntLength", "'abc'", "1:nil"},
      {"ReadUTF8StringWithIntLength", "", "2:nil,nil"},
      {"WriteStringWithShortLength", "'abc', 936", "1:nil"},
      {"ReadStringWithShortLength", "936", "2:nil,nil"},
      {"WriteStringWithIntLength", "'abc', 936", "1:nil"},
      {"ReadStringWithIntLength", "936", "2:nil,nil"},
      {"GetCurrentPos", "", "1:nil"},
      {"SetCurrentPos", "1", "0:"},
      {"__gc", "", "0:"},
  };
  // s: the stream whose methods are called; other: a buffer (a wrong self of the other class);
  // dead: a stream whose reference was already given back.
  ASSERT_TRUE(run("s, b = make_stream(16) other = b dead = make_stream(4) dead:__gc()"));
  for (const wrong_self_row& r : rows) {
    for (const char* self : kWrongSelves) {
      const std::string args = *r.args ? std::string(", ") + r.args : "";
      const std::string call = std::string("results(s.") + r.method + "(" + self + args + "))";
      EXPECT_EQ(eval(call), r.expected) << call;
    }
  }
  // None of it touched the stream.
  EXPECT_EQ(eval("results(s:GetCurrentPos(), s:WriteInt32(7), s:GetCurrentPos())"), "3:0,0,4");
}

TEST_F(CodecBinding, EveryBufferMethodOnAWrongSelfGivesItsDocumentedResult) {
  const wrong_self_row rows[] = {
      {"ClipSubBindBuffer", "0, 1", "1:nil"},
      {"GetLength", "", "1:nil"},
      {"__gc", "", "0:"},
  };
  ASSERT_TRUE(
      run("other, b = make_stream(16) s = other local _ dead = nil _, dead = make_stream(4) dead:__gc()"));
  for (const wrong_self_row& r : rows) {
    for (const char* self : kWrongSelves) {
      const std::string args = *r.args ? std::string(", ") + r.args : "";
      const std::string call = std::string("results(b.") + r.method + "(" + self + args + "))";
      EXPECT_EQ(eval(call), r.expected) << call;
    }
  }
  EXPECT_EQ(eval("results(b:GetLength(), b:ClipSubBindBuffer(4, 4):GetLength())"), "2:16,4");
}

TEST_F(CodecBinding, ArgumentsOfTheWrongTypeOnAGoodSelf) {
  struct row {
    const char* call;
    const char* expected;
  };
  const row rows[] = {
      // The number writes raise for anything that is no number, a numeric string included as
      // the number it spells.
      {"results(s:WriteByte('65'), s:GetCurrentPos())", "2:0,1"},
      {"s:WriteByte({})",
       "error: [string \"return tostring(s:WriteByte({}))\"]:1: bad argument #1 to 'WriteByte' "
       "(number expected, got table)"},
      {"s:WriteInt32()",
       "error: [string \"return tostring(s:WriteInt32())\"]:1: bad argument #1 to 'WriteInt32' "
       "(number expected, got no value)"},
      // NaN and the infinities write 0; huge numbers modulo 2^32.
      {"results(s:WriteInt32(0/0), s:WriteInt32(1/0), s:WriteInt32(4294967296 + 5))", "3:0,0,0"},
      {"results(s:WriteInt64('x'), s:WriteInt64(), s:WriteBufferHandle(s), s:WriteBufferHandle())",
       "4:2,2,2,2"},
      {"results(s:WriteUTF8String({}))", "2:2,0"},
      {"results(s:WriteUTF8StringWithShortLength())", "2:2,0"},
      {"results(s:WriteStringWithIntLength('a', 54321))", "2:1,0"},  // no such code page
      // Positions and ranges that are no 32-bit unsigned numbers change nothing.
      {"(function() s:SetCurrentPos(-1) s:SetCurrentPos(0/0) s:SetCurrentPos('x') s:SetCurrentPos(2^32) "
       "return s:GetCurrentPos() end)()",
       "13"},
      {"results(b:ClipSubBindBuffer(-1, 2), b:ClipSubBindBuffer(0/0, 2), b:ClipSubBindBuffer(0), "
       "b:ClipSubBindBuffer(1/0, 1))",
       "4:nil,nil,nil,nil"},
  };
  ASSERT_TRUE(run("s, b = make_stream(64)"));
  for (const row& r : rows) EXPECT_EQ(eval(r.call), r.expected) << r.call;
  // The numeric string was written as the byte it spells.
  EXPECT_EQ(eval("(function() s:SetCurrentPos(0) return s:ReadByte() end)()"), "65");
}

TEST_F(CodecBinding, OutOfMemoryGivesTheFailureResultAndConsumesNothing) {
  // Texts longer than any short-string buffer, so that every copy allocates: an int-length text
  // (4 + 35 bytes), a short-length one (2 + 20) and one in code page 936 (2 + 16).
  ASSERT_TRUE(
      run("s, b = make_stream(128) "
          "t1 = 'some text longer than sixteen bytes' t2 = string.rep('s', 20) "
          "t3 = string.rep('\\228\\184\\173', 8) long = string.rep('x', 40) "
          "assert(s:WriteUTF8StringWithIntLength(t1) == 0) "
          "assert(s:WriteUTF8StringWithShortLength(t2) == 0) "
          "assert(s:WriteStringWithShortLength(t3, 936) == 0) "
          "s:SetCurrentPos(0)"));
  struct row {
    const char* call;
    bool failing;
    const char* expected;
  };
  const row rows[] = {
      {"results(s:ReadUTF8StringWithIntLength())", true, "2:nil,1"},
      {"results(s:ReadStringWithIntLength(65001))", true, "2:nil,1"},
      {"results(s:WriteStringWithShortLength(long, 936))", true, "2:1,0"},
      {"s:GetCurrentPos()", true, "0"},  // nothing was read or written
      // The script goes on; with memory back each text is read whole.
      {"results(s:ReadUTF8StringWithIntLength() == t1)", false, "1:true"},
      {"results(s:ReadUTF8StringWithShortLength())", true, "2:nil,1"},
      {"s:GetCurrentPos()", false, "39"},
      {"results(s:ReadUTF8StringWithShortLength() == t2)", false, "1:true"},
      {"results(s:ReadStringWithShortLength(936))", true, "2:nil,1"},
      {"s:GetCurrentPos()", false, "61"},
      {"results(s:ReadStringWithShortLength(936) == t3)", false, "1:true"},
      {"s:GetCurrentPos()", false, "79"},
  };
  for (const row& r : rows) EXPECT_EQ(eval(r.call, r.failing), r.expected) << r.call;
  // Many failures in a row leave nothing behind (the sanitizer build checks the memory).
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(eval("results(s:WriteStringWithIntLength(long, 936))", true), "2:1,0");
  EXPECT_EQ(eval("s:GetCurrentPos()"), "79");
}

TEST_F(CodecBinding, Int64OperandsAreCheckedInArgumentOrder) {
  // The operand error on argument n of f.
  auto operand = [](int n, const char* f) {
    return "bad argument #" + std::to_string(n) + " to '" + f + "' (invalid arg! int64 or number expect!)";
  };
  const struct {
    const char* call;
    std::string expected;  // the value as text, or the error after its location
  } rows[] = {
      {"int64.add({}, {})", operand(1, "add")},
      {"int64.sub({}, 'x')", operand(1, "sub")},
      {"int64.mul(1, {})", operand(2, "mul")},
      {"int64.div({}, 0)", operand(1, "div")},  // the operand before the divisor's value
      {"int64.div(1, {})", operand(2, "div")},
      {"int64.mod({}, {})", operand(1, "mod")},
      {"int64.pow({}, {})", operand(1, "pow")},
      {"int64.eq({}, {})", operand(1, "eq")},
      {"int64.lt(1, nil)", operand(2, "lt")},
      {"int64.neg()", operand(1, "neg")},
      {"int64.abs('1')", operand(1, "abs")},
      {"int64.sqrt({})", operand(1, "sqrt")},
      {"int64.tointeger(nil)", operand(1, "tointeger")},
      {"int64.tonumber({})", operand(1, "tonumber")},
      {"int64.tostring({}, 99)", operand(1, "tostring")},
      {"int64.tohex(true)", operand(1, "tohex")},
      {"int64.lowpart({})", operand(1, "lowpart")},
      {"int64.highpart({})", operand(1, "highpart")},
      {"int64.div(1, 0)", "bad argument #2 to 'div' (divide by zero!)"},
      {"int64.mod(1, int64.fromnumber(0))", "bad argument #2 to 'mod' (mod by zero!)"},
      {"int64.tostring(1, 99)", "bad argument #2 to 'tostring' (base out of range)"},
      {"int64.tostring(1, 0/0)", "bad argument #2 to 'tostring' (base out of range)"},
      {"int64.make({}, {})", "bad argument #1 to 'make' (number expected, got table)"},
      {"int64.make(1)", "bad argument #2 to 'make' (number expected, got no value)"},
      {"int64.fromnumber('x')", "bad argument #1 to 'fromnumber' (number expected, got string)"},
      // Defined conversions where a number is read.
      {"int64.fromnumber(0/0)", "0"},
      {"int64.fromnumber(1/0)", "9223372036854775807"},
      {"int64.fromnumber(-1e300)", "-9223372036854775808"},
      {"int64.fromnumber('12')", "12"},
      {"int64.make(0/0, 1/0)", "0"},
      {"int64.add(4294967295, 0/0)", "-1"},  // a number operand is a 32-bit integer, sign-extended
      {"int64.fromstring({})", "0"},
      {"int64.tostring(255, '16')", "255"},  // a base that is no number counts as none
  };
  for (const auto& r : rows) {
    const std::string got = eval("select(2, pcall(function() return " + std::string(r.call) + " end))");
    if (r.expected.starts_with("bad argument"))
      EXPECT_TRUE(got.ends_with("]:1: " + r.expected)) << r.call << " gave " << got;
    else
      EXPECT_EQ(got, r.expected) << r.call;
  }
}

}  // namespace
