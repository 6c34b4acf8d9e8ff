// The HTTP classes at the binding edge: every method on a wrong self, arguments of the wrong
// type, an explicit __gc, C++ allocation failing inside a method, and the header table's number
// conversion. The shared failing allocator replaces operator new in this program: only the
// calling thread's allocations fail, the test server's thread keeps allocating.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "QVLuaRuntime.h"
#include "setup/net/http_registration.h"
#include "setup/net/lua_http_tables.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"

namespace {

using qv_test::http_test_server;
using qv_test::test_request;

constexpr const char* kFactories[] = {"qv.win32.net.asyn_http.factory", "qv.win32.net.asyn_http_file.factory",
                                      "qv.win32.net.asyn_http_file_in_thread.factory"};

class HttpBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    rt_ = QVLRT_GetRuntime(env_, 0);
    L = QVLRT_GetLuaState(rt_);
    RegisterHttpClasses(env_);
    // results(...): the count of results, then each as text: "2:nil,nil".
    ASSERT_TRUE(run(
        "function results(...) local t = {} for i = 1, select('#', ...) do "
        "t[i] = tostring((select(i, ...))) end return select('#', ...) .. ':' .. table.concat(t, ',') end"));
  }
  void TearDown() override {
    lua_settop(L, 0);
    run("h, f, t, other, dead, done, result = nil, nil, nil, nil, nil, nil, nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    QVLRT_ReleaseRunTime(rt_);
    QVLRT_ReleaseEnv(env_);
  }
  void set(const char* name, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setglobal(L, name);
  }
  bool run(const std::string& code) {
    const bool ok = luaL_dostring(L, code.c_str()) == 0;
    if (!ok) ADD_FAILURE() << lua_tostring(L, -1);
    lua_settop(L, 0);
    return ok;
  }
  // The text of `expression`, or "error: ..." when it raised; the calling thread's C++
  // allocations fail after `allocations` of them when that is not negative.
  std::string eval(const std::string& expression, int allocations = -1) {
    if (luaL_loadstring(L, ("return tostring(" + expression + ")").c_str()) != 0) return "compile error";
    const int rc = [&] {
      qv_test::failing_allocations guard(allocations);
      return lua_pcall(L, 0, 1, 0);
    }();
    std::string out = rc == 0 ? lua_tostring(L, -1) : std::string("error: ") + lua_tostring(L, -1);
    lua_settop(L, 0);
    return out;
  }
  struct wrong_self_row {
    const char* method;
    const char* args;      // the arguments after the self
    const char* expected;  // results() of the call
  };
  // Each row's method of `object` called on each wrong self: other values, an object of another
  // HTTP class (global `other`) and one whose reference was given back (global `dead`).
  template <std::size_t N>
  void expect_wrong_selves(const char* object, const wrong_self_row (&rows)[N]) {
    for (const wrong_self_row& r : rows) {
      for (const char* self : {"42", "nil", "{}", "'text'", "other", "dead"}) {
        const std::string args = *r.args ? std::string(", ") + r.args : "";
        const std::string call = std::string("results(") + object + "." + r.method + "(" + self + args + "))";
        EXPECT_EQ(eval(call), r.expected) << call;
      }
    }
  }
  bool global_true(const char* name) {
    lua_getglobal(L, name);
    const bool t = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return t;
  }

  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME rt_ = nullptr;
  lua_State* L = nullptr;
};

TEST_F(HttpBinding, EveryMethodOnAWrongSelfGivesItsDocumentedResult) {
  // A method with a result gives nil; set_recv_timeout, close and __gc give nothing. Even
  // arguments of the wrong type raise nothing then.
  const wrong_self_row http_rows[] = {
      {"request", "1, URL", "1:nil"},
      {"request", "1, {}", "1:nil"},
      {"request", "1, URL, {}", "1:nil"},
      {"request", "{}, {}, {}", "1:nil"},
      {"set_recv_timeout", "100", "0:"},
      {"set_recv_timeout", "{}", "0:"},
      {"is_requesting", "", "1:nil"},
      {"close", "", "0:"},
      {"attach_event", "'on_asyn_http_error', print", "1:nil"},
      {"attach_event", "{}, {}", "1:nil"},
      {"detach_event", "'on_asyn_http_error'", "1:nil"},
      {"__gc", "", "0:"},
  };
  const wrong_self_row file_rows[] = {
      {"request_file", "1, URL, {}, PATH", "1:nil"},
      {"request_file", "", "1:nil"},
      {"is_requesting", "", "1:nil"},
      {"close", "", "0:"},
      {"attach_event", "'on_asyn_http_file_ready', print", "1:nil"},
      {"detach_event", "'on_asyn_http_file_ready'", "1:nil"},
      {"__gc", "", "0:"},
      {"get_response_header", "'ETag'", "1:nil"},
      {"get_response_header", "{}", "1:nil"},
      {"get_file_length", "", "1:nil"},
      {"get_downloaded_length", "", "1:nil"},
  };
  set("URL", "http://127.0.0.1:9/");
  set("PATH", "unused.bin");
  for (const char* factory : kFactories) {
    SCOPED_TRACE(factory);
    set("FACTORY", factory);
    // other: an object of another class (a file object for asyn_http, else an asyn_http).
    ASSERT_TRUE(
        run("t = GetObject(FACTORY):create_instance() "
            "other = GetObject(FACTORY == 'qv.win32.net.asyn_http.factory' and "
            "'qv.win32.net.asyn_http_file.factory' or 'qv.win32.net.asyn_http.factory'):create_instance() "
            "dead = GetObject(FACTORY):create_instance() dead:__gc()"));
    if (std::string(factory) == kFactories[0])
      expect_wrong_selves("t", http_rows);
    else
      expect_wrong_selves("t", file_rows);
    // The object itself was not touched and still answers.
    EXPECT_EQ(eval("results(t:is_requesting())"), "1:false");
  }
}

TEST_F(HttpBinding, ArgumentsAreCheckedBeforeAnythingStarts) {
  struct row {
    const char* code;
    const char* expected;  // the error, after its location
  };
  const row rows[] = {
      {"h:request('x', URL)", "bad argument #1 to 'request' (number expected, got string)"},
      {"h:request(nil, URL, {})", "bad argument #1 to 'request' (number expected, got nil)"},
      {"h:request(1, {}, {})", "bad argument #2 to 'request' (string expected, got table)"},
      {"h:request(1, URL, 'x')", "bad argument #3 to 'request' (table expected, got string)"},
      {"h:request(1)", "bad argument #2 to 'request' (string expected, got no value)"},
      {"h:set_recv_timeout()", "bad argument #1 to 'set_recv_timeout' (number expected, got no value)"},
      {"h:attach_event('on_asyn_http_error')",
       "bad argument #2 to 'attach_event' (function expected, got no value)"},
      {"h:attach_event({}, print)", "bad argument #1 to 'attach_event' (string expected, got table)"},
      {"h:detach_event()", "bad argument #1 to 'detach_event' (string expected, got no value)"},
      {"f:request_file(1, URL, {}, {})", "bad argument #4 to 'request_file' (string expected, got table)"},
      {"f:request_file(1, URL, nil, PATH)", "bad argument #3 to 'request_file' (table expected, got nil)"},
      {"f:request_file({}, URL, {}, PATH)", "bad argument #1 to 'request_file' (number expected, got table)"},
      {"f:get_response_header()", "bad argument #1 to 'get_response_header' (string expected, got no value)"},
  };
  set("URL", "http://127.0.0.1:9/");
  set("PATH", "unused.bin");
  ASSERT_TRUE(
      run("h = GetObject('qv.win32.net.asyn_http.factory'):create_instance() "
          "f = GetObject('qv.win32.net.asyn_http_file.factory'):create_instance()"));
  for (const row& r : rows) {
    const std::string got = eval(r.code);
    EXPECT_TRUE(got.starts_with("error: ") && got.ends_with(std::string("]:1: ") + r.expected))
        << r.code << " gave " << got;
  }
  // Nothing started, nothing attached; the defined conversion of odd ids and time-outs.
  EXPECT_EQ(eval("results(h:is_requesting(), f:is_requesting(), h:detach_event('on_asyn_http_error'))"),
            "3:false,false,false");
  for (const char* ms : {"0/0", "1/0", "-1/0", "-1e300", "2^53"})
    EXPECT_EQ(eval(std::string("results(h:set_recv_timeout(") + ms + "))"), "0:") << ms;
  EXPECT_EQ(
      eval("results(h:request(0/0, 'nonsense'), h:request(1e300, 'nonsense'), h:request('7', 'nonsense'))"),
      "3:false,false,false");
}

TEST_F(HttpBinding, AnExplicitGcGivesBackTheReferenceOnce) {
  http_test_server server([](const test_request&, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "", "body"));
    return false;
  });
  set("URL", server.url("/x"));
  for (const char* factory : kFactories) {
    SCOPED_TRACE(factory);
    set("FACTORY", factory);
    // Twice on an idle object: the second finds it emptied and does nothing.
    EXPECT_EQ(eval("(function() local o = GetObject(FACTORY):create_instance() o:__gc() o:__gc() "
                   "return results(o:is_requesting(), o:close()) end)()"),
              "1:nil");
  }
  // During a request: the request's own reference keeps the object until its final event.
  ASSERT_TRUE(
      run("done = nil h = GetObject('qv.win32.net.asyn_http.factory'):create_instance() "
          "h:attach_event('on_asyn_http_response', function(id, r) result = r.Body done = true end) "
          "assert(h:request(1, URL)) h:__gc() h:__gc() gone = h:is_requesting()"));
  ASSERT_TRUE(qv_test::pump_until([&] { return global_true("done"); }));
  EXPECT_EQ(eval("results(result, gone)"), "2:body,nil");
}

TEST_F(HttpBinding, OutOfMemoryGivesTheFailureResultAndTheScriptGoesOn) {
  http_test_server server([](const test_request& q, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "ETag: \"v\"\r\n", "got " + q.uri));
    return false;
  });
  qv_test::test_prefix prefix;
  set("URL", server.url("/a-path-long-enough-to-be-allocated"));
  set("PATH", prefix.path("file.bin"));
  set("HOST", "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(run(
      "h = GetObject('qv.win32.net.asyn_http.factory'):create_instance() "
      "f = GetObject('qv.win32.net.asyn_http_file.factory'):create_instance() "
      "t = GetObject('qv.win32.net.asyn_http_file_in_thread.factory'):create_instance() "
      "factory = GetObject('qv.win32.net.asyn_http.factory') "
      "request_table = {['Request-Line'] = {Method = 'GET', ['Request-URI'] = '/a-long-request-uri-text', "
      "['HTTP-Version'] = 'HTTP/1.1'}, Headers = {Host = HOST}}"));
  struct row {
    const char* code;
    const char* expected;
  };
  const row rows[] = {
      {"results(h:request(1, URL))", "1:false"},
      {"results(h:request(1, request_table))", "1:false"},
      {"results(h:request(1, URL, {['X-A-Long-Header-Name'] = 'a long header value text'}))", "1:false"},
      {"results(h:attach_event('on_asyn_http_response', print))", "1:false"},
      {"results(f:request_file(1, URL, {}, PATH))", "1:false"},
      {"results(t:request_file(1, URL, {}, PATH))", "1:false"},
      {"results(f:attach_event('on_asyn_http_file_ready', print))", "1:false"},
      {"results(f:get_response_header('ETag'))", "1:"},
      {"results(factory:create_instance())", "1:nil"},
      {"results(h:is_requesting(), f:is_requesting(), t:is_requesting())", "3:false,false,false"},
  };
  for (const row& r : rows) EXPECT_EQ(eval(r.code, 0), r.expected) << r.code;

  // Failing at every allocation of a request in turn: each attempt is refused or accepted, and
  // a refused one leaves the object idle; with enough memory the request goes out.
  for (const char* start : {"h:request(1, URL)", "f:request_file(1, URL, {}, PATH)"}) {
    SCOPED_TRACE(start);
    bool accepted = false;
    for (int n = 0; n < 400 && !accepted; ++n) {
      const std::string got = eval(std::string("results(") + start + ")", n);
      ASSERT_TRUE(got == "1:false" || got == "1:true") << n << ": " << got;
      accepted = got == "1:true";
      if (!accepted) {
        ASSERT_EQ(eval("results(h:is_requesting(), f:is_requesting())"), "2:false,false") << n;
      }
    }
    EXPECT_TRUE(accepted) << eval(std::string("results(") + start + ")");
    ASSERT_TRUE(run("h:close() f:close()"));
  }

  // Everything works again.
  ASSERT_TRUE(
      run("done = nil assert(h:attach_event('on_asyn_http_response', "
          "function(id, r) result = r.Body done = true end)) assert(h:request(2, URL))"));
  ASSERT_TRUE(qv_test::pump_until([&] { return global_true("done"); }));
  EXPECT_EQ(eval("result"), "got /a-path-long-enough-to-be-allocated");
}

TEST_F(HttpBinding, HeaderNumbersAreWrittenWithTheDefinedIntegerConversion) {
  struct row {
    double value;
    const char* text;
  };
  const row rows[] = {
      {1024, "1024"},
      {1024.9, "1024"},  // truncated toward zero
      {-7.5, "-7"},
      {4294967296.0, "4294967296"},
      {1e300, "9223372036854775807"},  // saturated
      {-1e300, "-9223372036854775808"},
      {std::numeric_limits<double>::infinity(), "9223372036854775807"},
      {-std::numeric_limits<double>::infinity(), "-9223372036854775808"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const row& r : rows) {
    lua_newtable(L);
    lua_pushnumber(L, r.value);
    lua_setfield(L, -2, "X-N");
    qv::win32::net::http_header_list headers;
    ASSERT_TRUE(qv::win32::net::headers_from_table(L, -1, headers)) << r.value;
    lua_pop(L, 1);
    EXPECT_EQ(headers.get("X-N"), r.text) << r.value;
  }
}

}  // namespace
