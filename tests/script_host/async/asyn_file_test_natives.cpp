// Native helpers of asyn_file_test.lua:
//   current_thread_id()                 the calling thread's id
//   pending_operations()                operations of the controller still in flight (0 without one)
//   stop_controller(notify)             shuts the process's controller down; with notify, operations
//                                       still queued are called back cancelled
//   start_controller(min, max)          makes a new controller (thread counts, 0: the defaults)
//   make_sparse_file(path, size)        a file of `size` bytes that takes no disk space
//   make_symlink(target, link)          a symbolic link; true when made
//   limit_file_size(bytes | nil)        files this process writes stop growing beyond `bytes`
//                                       (writes fail with "file too large"); nil lifts the limit
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

#include "QVLuaRuntime.h"
#include "platform/file_ops.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "setup/scriptlib/async/asyn_op_controler.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

using Tovrin::ORN::AsynOPControler;

int current_thread_id(lua_State* L) {
  lua_pushnumber(L, platform::current_thread_id());
  return 1;
}

int pending_operations(lua_State* L) {
  AsynOPControler* c = AsynOPControler::GetInstance();
  lua_pushnumber(L, c ? static_cast<lua_Number>(c->pending()) : 0);
  return 1;
}

int stop_controller(lua_State* L) {
  AsynOPControler::Shutdown(lua_toboolean(L, 1) != 0);
  return 0;
}

int start_controller(lua_State* L) {
  const auto min = static_cast<std::uint32_t>(luaL_optnumber(L, 1, 0));
  const auto max = static_cast<std::uint32_t>(luaL_optnumber(L, 2, 0));
  lua_pushboolean(L, AsynOPControler::CreateInstance(min, max) != nullptr);
  return 1;
}

int make_sparse_file(lua_State* L) {
  const std::u16string path = platform::utf8_to_utf16(luaL_checkstring(L, 1));
  const auto size = static_cast<std::int64_t>(luaL_checknumber(L, 2));
  platform::file f = platform::file::open(path, platform::file_access::write, platform::file_share::none,
                                          platform::file_disposition::create_always);
  lua_pushboolean(L, f.valid() && f.seek(size, 0) && f.set_end_of_file());
  return 1;
}

int make_symlink(lua_State* L) {
  lua_pushboolean(L, qv_test::make_symlink(luaL_checkstring(L, 1), luaL_checkstring(L, 2)));
  return 1;
}

int limit_file_size(lua_State* L) {
  // A write beyond the limit then fails with EFBIG instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = lua_isnoneornil(L, 1) ? limit.rlim_max : static_cast<rlim_t>(luaL_checknumber(L, 1));
  lua_pushboolean(L, ::setrlimit(RLIMIT_FSIZE, &limit) == 0);
  return 1;
}

void set_up(lua_State* L) {
  lua_register(L, "current_thread_id", current_thread_id);
  lua_register(L, "pending_operations", pending_operations);
  lua_register(L, "stop_controller", stop_controller);
  lua_register(L, "start_controller", start_controller);
  lua_register(L, "make_sparse_file", make_sparse_file);
  lua_register(L, "make_symlink", make_symlink);
  lua_register(L, "limit_file_size", limit_file_size);
}

}  // namespace

namespace qv_test {
const lua_test_natives lua_test_file_natives{set_up, nullptr};
}  // namespace qv_test
