// LuaQVAccount.dll: the account module as the client loads it. Its only code of its own is what
// runs when the library is loaded (process attach on Windows): the module log's provider, the
// script classes in the default environment (when the host has one), then the account component
// from the host program's folder. The module's code is the static library `account`.
#include "QVLuaRuntime.h"
#include "account/lua_qvuser.h"
#include "account/module_log.h"

namespace {

__attribute__((constructor)) void attach_account_module() {
  qv::account::log_register();
  if (QVLRT_ENV env = QVLRT_GetEnv(0)) qv::account::register_classes(env);
  qv::account::load_component(qv::account::host_program_folder());
}

}  // namespace
