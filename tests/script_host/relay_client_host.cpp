// Runs relay_client_test.lua: the relay client as the UI packages reach it (the installer
// library's real registration and runtime) against the loopback relay server of
// tests/support/relay_server.h, once per transport mode (the global relay_mode).
//
// Helpers the file gets beside those of the script host:
//   relay_mode                  the mode the file runs with
//   relay_port()                the relay server's port on 127.0.0.1
//   relay_closed_port()         a loopback port nobody listens on
//   relay_plan{...}             how the server answers from now on: how ("length", "chunked",
//                               "until_close", "one_byte", "late", "never", "cut_short"), harm
//                               ("none", "wrong_key_text", "bad_padding", "huge_inflate",
//                               "not_relay"), status, long_header, compressed, body, delay_ms
//   relay_answer_header()       the answer header the server sends under the current plan
//   relay_connections()         connections the server accepted so far
//   relay_requests()            how many requests it read
//   relay_request(i)            request i as read: head, header, body and the number of the
//                               connection it came on (header false and body nil when the
//                               message did not decode)
//   relay_tick(n)               n ticks of the client list, as the timer gives them
//   relay_client_count()        clients in the process-wide list
//   relay_client_state(obj)     the state of a script object's client (nil when deleted)
//   relay_client_ticks(obj)     its tick counter
//   relay_client_timeout(obj)   the time-out it hands its transport
//   relay_pause_timer(paused)   the real timer's ticks do nothing while paused (the default
//                               here, so the file drives the ticks)
//   relay_timer_ticks()         ticks the real timer has fired
//   relay_reset()               deletes every client and stops the timer
//   relay_hosts_connections()   connections the second server (below) accepted so far
//   relay_fail_compression(on)  while on, compressing a request body fails
//
// Names: the prefix's hosts file maps "relay.hosts.test" to 127.0.0.2, where a second relay
// server listens only, on the first one's port, answering "found by name"; the resolver seam
// answers "relay.hosts.test" with 127.0.0.1 (the first server) and every other name but
// "localhost" with "host not found", so a test never waits on the machine's resolver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "QVLuaRuntime.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "setup/net/relay_classes.h"
#include "setup/net/relay_client.h"
#include "setup/net/relay_codec.h"
#include "tests/script_host/script_host.h"
#include "tests/support/relay_server.h"
#include "tests/support/socket_sync.h"
#include "tests/support/test_prefix.h"

namespace {

using qv_test::relay_server;
qv_test::relay_server* g_server = nullptr;
qv_test::relay_server* g_hosts_server = nullptr;

relay_server::framing framing_of(const std::string& s) {
  if (s == "chunked") return relay_server::framing::chunked;
  if (s == "until_close") return relay_server::framing::until_close;
  if (s == "one_byte") return relay_server::framing::one_byte;
  if (s == "late") return relay_server::framing::late;
  if (s == "never") return relay_server::framing::never;
  if (s == "cut_short") return relay_server::framing::cut_short;
  return relay_server::framing::length;
}

relay_server::damage damage_of(const std::string& s) {
  if (s == "wrong_key_text") return relay_server::damage::wrong_key_text;
  if (s == "bad_padding") return relay_server::damage::bad_padding;
  if (s == "huge_inflate") return relay_server::damage::huge_inflate;
  if (s == "not_relay") return relay_server::damage::not_relay;
  return relay_server::damage::none;
}

std::string field_text(lua_State* L, const char* name, const char* fallback) {
  lua_getfield(L, 1, name);
  std::string v = lua_isstring(L, -1) ? lua_tostring(L, -1) : fallback;
  lua_pop(L, 1);
  return v;
}

int relay_plan(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  relay_server::answer_plan p;
  p.how = framing_of(field_text(L, "how", "length"));
  p.harm = damage_of(field_text(L, "harm", "none"));
  p.status = std::stoi(field_text(L, "status", "200"));
  p.body = field_text(L, "body", p.body.c_str());
  p.delay_ms = static_cast<std::uint32_t>(std::stoul(field_text(L, "delay_ms", "300")));
  lua_getfield(L, 1, "long_header");
  p.long_header = lua_toboolean(L, -1) != 0;
  lua_getfield(L, 1, "compressed");
  p.compressed = lua_toboolean(L, -1) != 0;
  lua_pop(L, 2);
  g_server->set_plan(p);
  return 0;
}

int relay_answer_header(lua_State* L) {
  const std::string h = relay_server::answer_header(g_server->plan());
  lua_pushlstring(L, h.data(), h.size());
  return 1;
}

int relay_port(lua_State* L) {
  lua_pushinteger(L, g_server->port());
  return 1;
}

int relay_closed_port(lua_State* L) {
  lua_pushinteger(L, platform::free_loopback_port());
  return 1;
}

int relay_connections(lua_State* L) {
  lua_pushinteger(L, g_server->connections());
  return 1;
}

int failing_compress(unsigned char*, unsigned long*, const unsigned char*, unsigned long) {
  return -4;  // Z_MEM_ERROR
}

int relay_fail_compression(lua_State* L) {
  qv::relay::set_compress_function(lua_toboolean(L, 1) ? failing_compress : nullptr);
  return 0;
}

int relay_hosts_connections(lua_State* L) {
  lua_pushinteger(L, g_hosts_server->connections());
  return 1;
}

int relay_requests(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(g_server->requests().size()));
  return 1;
}

int relay_request(lua_State* L) {
  const auto all = g_server->requests();
  const auto i = static_cast<std::size_t>(luaL_checkinteger(L, 1));
  if (i < 1 || i > all.size()) return 0;
  const auto& r = all[i - 1];
  lua_pushlstring(L, r.head.data(), r.head.size());
  if (!r.message) {
    lua_pushboolean(L, 0);
    lua_pushnil(L);
  } else {
    lua_pushlstring(L, r.message->header.data(), r.message->header.size());
    lua_pushlstring(L, r.message->body.data(), r.message->body.size());
  }
  lua_pushinteger(L, r.connection);
  return 4;
}

int relay_tick(lua_State* L) {
  const lua_Integer n = luaL_optinteger(L, 1, 1);
  for (lua_Integer i = 0; i < n; ++i) qv::relay::ShubClientList::Get().Tick();
  return 0;
}

int relay_client_count(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(qv::relay::ShubClientList::Get().size()));
  return 1;
}

// The client behind a script object, found through the object's handle.
qv::relay::ShubClient* client_at(lua_State* L, int index) {
  // The object holds its client's id (the handle's one member).
  const auto* id = static_cast<const std::uint32_t*>(QVLRT_ToQVObject(L, index, qv::relay::kClientClass));
  return id != nullptr ? qv::relay::ShubClientList::Get().Find(*id) : nullptr;
}

int relay_client_state(lua_State* L) {
  qv::relay::ShubClient* c = client_at(L, 1);
  if (c == nullptr) return 0;
  lua_pushinteger(L, static_cast<int>(c->state()));
  return 1;
}

int relay_client_ticks(lua_State* L) {
  qv::relay::ShubClient* c = client_at(L, 1);
  if (c == nullptr) return 0;
  lua_pushinteger(L, c->ticks());
  return 1;
}

int relay_client_timeout(lua_State* L) {
  qv::relay::ShubClient* c = client_at(L, 1);
  if (c == nullptr) return 0;
  lua_pushnumber(L, c->timeout());
  return 1;
}

int relay_pause_timer(lua_State* L) {
  qv::relay::ShubClientList::Get().PauseTimerForTests(lua_toboolean(L, 1) != 0);
  return 0;
}

int relay_timer_ticks(lua_State* L) {
  lua_pushinteger(L, qv::relay::ShubClientList::Get().TimerTicksSeen());
  return 1;
}

int relay_reset(lua_State*) {
  qv::relay::ShubClientList::Get().ResetForTests();
  return 0;
}

class RelayClientScript : public ::testing::TestWithParam<int> {};

TEST_P(RelayClientScript, AsAPackageSeesIt) {
  qv_test::test_prefix prefix;
  const std::string etc = prefix.path("drive_c/windows/system32/drivers/etc");
  std::filesystem::create_directories(etc);
  std::ofstream(etc + "/hosts") << "# test hosts\r\n127.0.0.2\trelay.hosts.test\r\n";
  const auto previous = platform::set_host_lookup([](std::string_view name, std::uint32_t& address) {
    if (name == "localhost") {
      address = platform::inet_addr("127.0.0.1");
      return true;
    }
    if (name == "relay.hosts.test") {
      address = platform::inet_addr("127.0.0.1");
      return true;
    }
    platform::set_last_error(platform::wsa_error::host_not_found);
    return false;
  });
  relay_server server;
  g_server = &server;
  relay_server only_there("127.0.0.2", server.port());
  ASSERT_TRUE(only_there.valid()) << "127.0.0.2:" << server.port();
  relay_server::answer_plan found;
  found.body = "found by name";
  only_there.set_plan(found);
  g_hosts_server = &only_there;

  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(runtime);
  ASSERT_NE(L, nullptr);
  lua_pushinteger(L, GetParam());
  lua_setglobal(L, "relay_mode");
  lua_register(L, "relay_plan", relay_plan);
  lua_register(L, "relay_answer_header", relay_answer_header);
  lua_register(L, "relay_port", relay_port);
  lua_register(L, "relay_closed_port", relay_closed_port);
  lua_register(L, "relay_connections", relay_connections);
  lua_register(L, "relay_requests", relay_requests);
  lua_register(L, "relay_request", relay_request);
  lua_register(L, "relay_tick", relay_tick);
  lua_register(L, "relay_client_count", relay_client_count);
  lua_register(L, "relay_client_state", relay_client_state);
  lua_register(L, "relay_client_ticks", relay_client_ticks);
  lua_register(L, "relay_client_timeout", relay_client_timeout);
  lua_register(L, "relay_pause_timer", relay_pause_timer);
  lua_register(L, "relay_timer_ticks", relay_timer_ticks);
  lua_register(L, "relay_reset", relay_reset);
  lua_register(L, "relay_hosts_connections", relay_hosts_connections);
  lua_register(L, "relay_fail_compression", relay_fail_compression);

  qv_test::expect_lua_tests_pass(QV_RELAY_CLIENT_TEST_FILE);

  qv::relay::ShubClientList::Get().ResetForTests();
  lua_gc(L, LUA_GCCOLLECT, 0);
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
  g_server = nullptr;
  g_hosts_server = nullptr;
  qv::relay::set_compress_function(nullptr);
  platform::set_host_lookup(previous);
}

INSTANTIATE_TEST_SUITE_P(Modes, RelayClientScript, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& mode) {
                           return "Mode" + std::to_string(mode.param);
                         });

}  // namespace
