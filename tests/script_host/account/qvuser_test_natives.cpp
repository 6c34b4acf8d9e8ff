// Native helpers of qvuser_test.lua: the account module registered and its component loaded from
// the build's output folder (the substitute QVAccount.dll, fixture sdk/qvaccount/fixtures), as
// the module's load-time code does in a host.
//
//   journal()                       the component's journal lines written since the last call
//   raise_event(interface, slot, arguments_json)
//                                   the substitute's test entry on the loaded login object: the
//                                   HRESULT (interface 1 or 2)
//   reload_component(folder)        unloads the module's component and loads it from `folder`
//                                   (native path with a trailing separator; out_dir's when nil)
//   fail_string_conversions(on)     every BSTR the module makes fails to allocate while on
//   now64()                         the current _time64
//   register_user_agent()           registers the user-agent stand-in (QVUserAgent.dll) in the
//                                   prefix, its journal the component's: DllRegisterServer's
//                                   HRESULT
#include <string>

#include "QVAccount.h"
#include "account/lua_qvuser.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/settings.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "sdk/qvaccount/journal.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

std::size_t g_journal_seen = 0;

std::string read_journal() { return qv_test::read_file(platform::to_native_path(qvaccount::journal_path())); }

int journal(lua_State* L) {
  const std::string text = read_journal();
  lua_newtable(L);
  int n = 0;
  std::size_t start = g_journal_seen < text.size() ? g_journal_seen : text.size();
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lua_pushlstring(L, text.data() + start, end - start);
    lua_rawseti(L, -2, ++n);
    start = end + 1;
  }
  g_journal_seen = start;
  return 1;
}

int raise_event(lua_State* L) {
  auto& user = qv::account::CLuaQVUserEvent::Instance();
  auto raise = reinterpret_cast<QVAccountTestRaiseEvent>(
      user.m_library ? platform::get_proc_address(user.m_library, "QVAccountTest_RaiseEvent") : nullptr);
  if (!raise || !user.m_login) return luaL_error(L, "no component loaded");
  const int interface_number = static_cast<int>(luaL_checkinteger(L, 1));
  const int slot = static_cast<int>(luaL_checkinteger(L, 2));
  const char* arguments = luaL_checkstring(L, 3);
  lua_pushinteger(L, raise(user.m_login.get(), interface_number, slot, arguments));
  return 1;
}

std::u16string out_folder() { return platform::utf8_to_utf16(qv_test::out_dir() + "/"); }

int reload_component(lua_State* L) {
  std::u16string folder =
      lua_isnoneornil(L, 1) ? out_folder() : platform::utf8_to_utf16(luaL_checkstring(L, 1));
  qv::account::unload_component();
  qv::account::load_component(folder);
  return 0;
}

BSTR no_bstr(const char16_t*, std::uint32_t) { return nullptr; }

int fail_string_conversions(lua_State* L) {
  qv::account::set_bstr_allocator(lua_toboolean(L, 1) ? no_bstr : nullptr);
  return 0;
}

int now64(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(_time64(nullptr)));
  return 1;
}

int register_user_agent(lua_State* L) {
  platform::set_administrator(true);  // the class goes under the machine's keys
  platform::set_prefix_setting("qvuseragent_journal", platform::to_native_path(qvaccount::journal_path()));
  platform::module_handle library =
      platform::load_library(platform::utf8_to_utf16(qv_test::out_dir() + "/QVUserAgent.dll"));
  auto do_register = reinterpret_cast<HRESULT (*)()>(
      library ? platform::get_proc_address(library, "DllRegisterServer") : nullptr);
  lua_pushinteger(L, do_register ? do_register() : -1);
  return 1;
}

void set_up(lua_State* L) {
  platform::set_prefix_setting("qvaccount_fixture",
                               qv_test::source_dir() + "/sdk/qvaccount/fixtures/accounts.json");
  // Init starts the module's self-update: keep it on loopback (a closed port).
  platform::set_prefix_setting("account_update_server", "127.0.0.1:9");
  QVLRT_ENV env = QVLRT_GetEnv(0);
  qv::account::register_classes(env);
  QVLRT_ReleaseEnv(env);
  qv::account::load_component(out_folder());
  g_journal_seen = read_journal().size();
  lua_register(L, "journal", journal);
  lua_register(L, "raise_event", raise_event);
  lua_register(L, "reload_component", reload_component);
  lua_register(L, "fail_string_conversions", fail_string_conversions);
  lua_register(L, "now64", now64);
  lua_register(L, "register_user_agent", register_user_agent);
}

void tear_down(lua_State*) {
  qv::account::set_bstr_allocator(nullptr);
  qv::account::unload_component();
}

}  // namespace

const qv_test::lua_test_natives qv_test::lua_test_file_natives = {set_up, tear_down};
