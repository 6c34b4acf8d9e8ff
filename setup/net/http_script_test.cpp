// The HTTP classes as a UI script sees them: the real runtime, the real registration, a server
// on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "QVLuaRuntime.h"
#include "setup/net/http_registration.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"

namespace {

using qv_test::http_test_server;
using qv_test::test_request;

// Each test gets an env and runtime from `QVLRT_GetEnv(0)`/`QVLRT_GetRuntime`, with the HTTP
// classes registered. Scripts talk to the native side only through globals and `GetObject` factory
// names.
class HttpScript : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    ASSERT_NE(env_, nullptr);
    rt_ = QVLRT_GetRuntime(env_, 0);
    L = QVLRT_GetLuaState(rt_);
    // Registration must come before any script runs, since every test reaches its class through
    // `GetObject` on a factory name.
    RegisterHttpClasses(env_);
    lua_pushnil(L);
    // `done` starts as nil so `wait_done` waits only for this test's events.
    lua_setglobal(L, "done");
  }
  void TearDown() override {
    // Every object the test made is collected before the next test.
    lua_settop(L, 0);
    // Two full collections are run because the first may only finalize userdata, which is freed by
    // the second. Both run while the runtime is still alive, before it and the env are released.
    luaL_dostring(
        L,
        "done = nil; result = nil; h = nil; f = nil; collectgarbage('collect'); collectgarbage('collect')");
    QVLRT_ReleaseRunTime(rt_);
    QVLRT_ReleaseEnv(env_);
  }
  void set(const char* name, const std::string& value) {
    // The length is passed explicitly, so values with embedded zero bytes reach the script intact.
    lua_pushlstring(L, value.data(), value.size());
    lua_setglobal(L, name);
  }
  // Runs a chunk; "" when it ran, else the error.
  std::string run(const std::string& code) {
    if (luaL_dostring(L, code.c_str()) != 0) {
      // `luaL_dostring` leaves the error message on top; it is copied and popped so the stack
      // stays balanced.
      std::string e = lua_tostring(L, -1);
      lua_pop(L, 1);
      return e;
    }
    return "";
  }
  std::string global(const char* name) {
    lua_getglobal(L, name);
    // Renders a global as text: nil gives "<nil>", booleans give "true"/"false", numbers go
    // through `lua_tostring`, e.g. 7 gives "7".
    std::string v = lua_isnil(L, -1)                  ? "<nil>"
                    : lua_type(L, -1) == LUA_TBOOLEAN ? (lua_toboolean(L, -1) ? "true" : "false")
                                                      : lua_tostring(L, -1);
    lua_pop(L, 1);
    return v;
  }
  bool wait_done() {
    // False when `pump_until` gives up before the script sets `done = true`.
    return qv_test::pump_until([&] { return global("done") == "true"; });
  }

  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME rt_ = nullptr;
  lua_State* L = nullptr;
};

// The handler returns nothing, i.e. nil, so each piece is dropped. The piece handler still sees
// all ten bytes, while the response's Body ends empty.
TEST_F(HttpScript, PieceHandlerReturningNothingEmptiesTheBody) {
  http_test_server server([](const test_request&, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "X-A: 1\r\n", "0123456789"));
    return false;
  });
  set("URL", server.url("/p"));
  ASSERT_EQ(run(R"(
    h = GetObject("qv.win32.net.asyn_http.factory"):create_instance()
    pieces = ""
    assert(h:attach_event("on_asyn_http_response_piece", function(id, resp, piece, offset) pieces = pieces .. piece end))
    assert(h:attach_event("on_asyn_http_response", function(id, resp)
      result = resp.Body .. "|" .. resp["Status-Line"]["Status-Code"] .. "|" .. resp["Status-Line"]["Reason-Phrase"] ..
               "|" .. resp.Headers["X-A"] .. "|" .. id
      done = true
    end))
    ok = h:request(7, URL)
    requesting = h:is_requesting()
  )"),
            "");
  // `request` returns true and the object reports busy at once; the response arrives only later,
  // while messages are pumped.
  EXPECT_EQ(global("ok"), "true");
  EXPECT_EQ(global("requesting"), "true");
  ASSERT_TRUE(wait_done());
  // The fields read "|200|OK|1|7": an empty body, then status code, reason, header X-A and the id.
  EXPECT_EQ(global("result"), "|200|OK|1|7");
  EXPECT_EQ(global("pieces"), "0123456789");

  // A handler that answers true keeps the pieces.
  ASSERT_EQ(run(R"(
    done = nil
    h:detach_event("on_asyn_http_response_piece")
    assert(h:attach_event("on_asyn_http_response_piece", function() return true end))
    assert(h:request(8, URL))
  )"),
            "");
  ASSERT_TRUE(wait_done());
  // Returning true keeps every piece, so the Body now holds all ten bytes; the response handler
  // from the first request is still attached.
  EXPECT_EQ(global("result"), "0123456789|200|OK|1|8");
}

TEST_F(HttpScript, AttachAndDetachRules) {
  ASSERT_EQ(run(R"(
    h = GetObject("qv.win32.net.asyn_http.factory"):create_instance()
    first = h:attach_event("on_asyn_http_error", function() end)
    second = h:attach_event("on_asyn_http_error", function() end)
    unknown = h:attach_event("on_something", function() end)
    detached = h:detach_event("on_asyn_http_error")
    detached_again = h:detach_event("on_asyn_http_error")
    third = h:attach_event("on_asyn_http_error", function() end)
  )"),
            "");
  // On `asyn_http`, a second attach to a filled slot fails, an unknown name fails, and detaching
  // an empty slot fails. Attaching again after a detach succeeds.
  EXPECT_EQ(global("first"), "true");
  EXPECT_EQ(global("second"), "false");
  EXPECT_EQ(global("unknown"), "false");
  EXPECT_EQ(global("detached"), "true");
  EXPECT_EQ(global("detached_again"), "false");
  EXPECT_EQ(global("third"), "true");

  // On a file object the second handler replaces the first.
  http_test_server server([](const test_request&, platform::sync_stream& s) {
    s.send_all(http_test_server::response(404, "Not Found", "", "no"));
    return false;
  });
  qv_test::test_prefix prefix;
  set("URL", server.url("/missing"));
  set("PATH", prefix.path("x.bin"));
  ASSERT_EQ(run(R"(
    f = GetObject("qv.win32.net.asyn_http_file.factory"):create_instance()
    a = f:attach_event("on_asyn_http_file_error", function(id, url, code) result = "first"; done = true end)
    b = f:attach_event("on_asyn_http_file_error", function(id, url, code) result = "second " .. code; done = true end)
    assert(f:request_file(1, URL, {}, PATH))
  )"),
            "");
  EXPECT_EQ(global("a"), "true");
  EXPECT_EQ(global("b"), "true");
  ASSERT_TRUE(wait_done());
  // Only the replacing handler ran, and it got the HTTP status 404 as its code.
  EXPECT_EQ(global("result"), "second 404");
}

TEST_F(HttpScript, RequestFormsAndTables) {
  http_test_server server([](const test_request& q, platform::sync_stream& s) {
    // The server echoes method, URI, X-N, Content-Length and body, so the script's result shows
    // what was actually sent.
    std::string echo = q.method + " " + q.uri + " n=" + q.header("X-N") +
                       " cl=" + q.header("Content-Length") + " body=" + q.body;
    s.send_all(http_test_server::response(200, "OK", "", echo));
    return false;
  });
  set("URL", server.url("/h"));
  set("HOST", "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(run(R"(
    h = GetObject("qv.win32.net.asyn_http.factory"):create_instance()
    h:attach_event("on_asyn_http_response", function(id, resp) result = resp.Body; done = true end)
    assert(h:request(1, URL, {["X-N"] = 1024}))
  )"),
            "");
  ASSERT_TRUE(wait_done());
  // The numeric header value 1024 went out as the text "1024"; a GET without a body sends no
  // Content-Length.
  EXPECT_EQ(global("result"), "GET /h n=1024 cl= body=");

  // The table form supplies Request-Line, Headers and Body; Content-Length 10 is added from the
  // ten-byte body.
  ASSERT_EQ(run(R"(
    done = nil
    sent = {}
    h:attach_event("on_asyn_http_request_send_piece", function(id, req, s, t)
      sent.method = req["Request-Line"].Method; sent.body = req.Body; sent.s = s; sent.t = t end)
    assert(h:request(2, {["Request-Line"] = {Method = "POST", ["Request-URI"] = "/p", ["HTTP-Version"] = "HTTP/1.1"},
                         Headers = {Host = HOST}, Body = "0123456789"}))
  )"),
            "");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(global("result"), "POST /p n= cl=10 body=0123456789");
  ASSERT_EQ(run("check = sent.method .. ' ' .. sent.body .. ' ' .. (sent.s == sent.t and 'all' or 'part')"),
            "");
  // The last send-piece event had `sent == total`, i.e. the whole request had been sent.
  EXPECT_EQ(global("check"), "POST 0123456789 all");

  // Tables of the wrong shape give nil; a request without "Host" is refused.
  ASSERT_EQ(run(R"(
    bad_key = h:request(3, URL, {[1] = "x"})
    bad_value = h:request(3, URL, {["X"] = {}})
    bad_line = h:request(3, {["Request-Line"] = {Verb = "GET"}})
    bad_table = h:request(3, {Other = {}})
    bad_kind = h:request(3, 42)
    no_host = h:request(3, {["Request-Line"] = {Method = "GET", ["Request-URI"] = "/", ["HTTP-Version"] = "HTTP/1.1"}})
    bad_url = h:request(3, "nonsense")
    idle = h:is_requesting()
  )"),
            "");
  // Badly shaped tables and a non-string, non-table argument give nil rather than false.
  for (const char* name : {"bad_key", "bad_value", "bad_line", "bad_table", "bad_kind"}) {
    EXPECT_EQ(global(name), "<nil>") << name;
  }
  // A table request without Host, and an unparsable URL, are refused with false. Neither leaves
  // the object busy.
  EXPECT_EQ(global("no_host"), "false");
  EXPECT_EQ(global("bad_url"), "false");
  EXPECT_EQ(global("idle"), "false");
}

TEST_F(HttpScript, CollectedWhileRequestingLivesUntilTheFinalEvent) {
  http_test_server* self = nullptr;
  // The lambda reaches `stopping()` through `self`, because the server object does not exist yet
  // while its handler is being built.
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    // Answer only after the script dropped its object and collected it.
    for (int i = 0; i < 100 && !self->stopping(); ++i) {
      if (s.wait_closed(10)) return false;
    }
    s.send_all(http_test_server::response(200, "OK", "", "late"));
    return false;
  });
  self = &server;
  set("URL", server.url("/slow"));
  // `o` is local and cleared, then collected twice; only the request's own reference keeps the
  // native object and its handler alive until "late" arrives.
  ASSERT_EQ(run(R"(
    local o = GetObject("qv.win32.net.asyn_http.factory"):create_instance()
    o:attach_event("on_asyn_http_response", function(id, resp) result = resp.Body; done = true end)
    assert(o:request(1, URL))
    o = nil
    collectgarbage("collect")
    collectgarbage("collect")
  )"),
            "");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(global("result"), "late");
}

TEST_F(HttpScript, RequestStartedInItsFinalEventOutlivesTheDroppedObject) {
  // The first request's final handler starts a second one and drops the object; the second
  // request holds the object until its own final event.
  http_test_server server([](const test_request& q, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "", "got " + q.uri));
    return false;
  });
  qv_test::test_prefix prefix;
  // One row per class: the call that starts request `n` and the names of its success and failure
  // final events.
  struct row {
    const char* factory;
    const char* start;  // starts request `n`
    const char* ready;  // the final event of success
    const char* error;  // the final event of failure
  } rows[] = {
      {"qv.win32.net.asyn_http.factory", "return h:request(n, URL .. n)", "on_asyn_http_response",
       "on_asyn_http_error"},
      {"qv.win32.net.asyn_http_file.factory", "return h:request_file(n, URL .. n, {}, PATH .. n)",
       "on_asyn_http_file_ready", "on_asyn_http_file_error"},
      {"qv.win32.net.asyn_http_file_in_thread.factory", "return h:request_file(n, URL .. n, {}, PATH .. n)",
       "on_asyn_http_file_ready", "on_asyn_http_file_error"},
  };
  set("URL", server.url("/r"));
  set("PATH", prefix.path("d"));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.factory);
    set("FACTORY", r.factory);
    set("START", r.start);
    set("READY", r.ready);
    set("ERROR", r.error);
    ASSERT_EQ(run(R"(
      done = nil
      finals = ""
      second = nil
      local start = loadstring("local n = ...; " .. START)
      h = GetObject(FACTORY):create_instance()
      h:attach_event(READY, function(id)
        finals = finals .. id .. " "
        if id == 1 then
          second = start(2)
          h = nil  -- the script lets go of the object
        else
          done = true
        end
      end)
      h:attach_event(ERROR, function(id, ...) finals = finals .. "error " .. id .. " "; done = true end)
      assert(start(1))
    )"),
              "");
    // `second` is set inside the first request's final handler, so it stops being nil only once
    // that handler has run.
    ASSERT_TRUE(qv_test::pump_until([&] { return global("second") != "<nil>"; }));
    // A request started from inside its own final event is accepted.
    EXPECT_EQ(global("second"), "true");
    // The script no longer holds `h`; the collections show that the second request's reference
    // alone keeps the object alive.
    ASSERT_EQ(run("collectgarbage('collect'); collectgarbage('collect')"), "");
    EXPECT_TRUE(wait_done());
    // Both final events ran in order and neither request failed.
    EXPECT_EQ(global("finals"), "1 2 ");
  }
}

TEST_F(HttpScript, TimeoutAndCloseFromScripts) {
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    // The server never answers; it only waits for the client to close or for shutdown.
    while (!self->stopping() && !s.wait_closed(20)) {
    }
    return false;
  });
  self = &server;
  set("URL", server.url("/silent"));
  ASSERT_EQ(run(R"(
    h = GetObject("qv.win32.net.asyn_http.factory"):create_instance()
    h:attach_event("on_asyn_http_error", function(id, code) result = id .. " " .. code; done = true end)
    h:set_recv_timeout(100)
    assert(h:request(3, URL))
  )"),
            "");
  ASSERT_TRUE(wait_done());
  // The error handler got id 3 and code 995 after the 100 ms receive timeout.
  EXPECT_EQ(global("result"), "3 995");

  // close cancels without an event.
  ASSERT_EQ(run(R"(
    done = nil
    result = nil
    h:set_recv_timeout(4294967295)
    assert(h:request(4, URL))
    h:close()
    closed_idle = not h:is_requesting()
  )"),
            "");
  // Pumping 150 ms, longer than the earlier timeout, shows that `close` left no event to arrive.
  qv_test::pump_for(150);
  EXPECT_EQ(global("closed_idle"), "true");
  EXPECT_EQ(global("result"), "<nil>");
}

TEST_F(HttpScript, FileDownloadsFromScripts) {
  // 70000 bytes: the lengths check below relies on this count.
  const std::string body(70000, 'k');
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "ETag: \"v1\"\r\n", body));
    return false;
  });
  qv_test::test_prefix prefix;
  set("URL", server.url("/file"));
  for (const char* factory :
       {"qv.win32.net.asyn_http_file.factory", "qv.win32.net.asyn_http_file_in_thread.factory"}) {
    set("FACTORY", factory);
    set("PATH", prefix.path(std::string(factory) + ".bin"));
    ASSERT_EQ(run(R"(
      done = nil
      f = GetObject(FACTORY):create_instance()
      f:attach_event("on_asyn_http_file_ready", function(id, url, path, code)
        result = id .. " " .. code .. " " .. tostring(path == PATH) .. " " .. tostring(url == URL)
        done = true
      end)
      assert(f:request_file(9, URL, {}, PATH))
      busy = f:request_file(10, URL, {}, PATH)
    )"),
              "")
        << factory;
    // A second `request_file` while the first is under way is refused.
    EXPECT_EQ(global("busy"), "false");
    ASSERT_TRUE(wait_done()) << factory;
    // Success reports code 0, and the url and path come back to the handler equal to those passed
    // in.
    EXPECT_EQ(global("result"), "9 0 true true") << factory;
    ASSERT_EQ(run("lengths = f:get_file_length() .. ' ' .. f:get_downloaded_length() .. ' ' .. "
                  "f:get_response_header('ETag') .. ' ' .. tostring(f:is_requesting())"),
              "");
    // After ready, both lengths equal the body size, the ETag keeps its quotes, and the object is
    // no longer busy.
    EXPECT_EQ(global("lengths"), "70000 70000 \"v1\" false") << factory;
    EXPECT_TRUE(qv_test::read_file(prefix.path(std::string(factory) + ".bin")) == body);
  }
}

}  // namespace
