// The account object hands work to its companions here: the module's self-update and the user
// agent. A companion's failure never reaches the account object (the callers swallow exceptions).
#include "account/account_hooks.h"

#include "account/update_manager.h"
#include "account/user_agent.h"

namespace qv::account::hooks {

void on_init(QVLRT_ENV env, std::int32_t business_id, const std::u16string& update_directory) {
  // The business type first: the object registered next answers for it at once.
  CLuaUserAgent::GetInstance()->SetBusinessType(static_cast<std::uint32_t>(business_id));
  CLuaUserAgent::RegisterScriptObject(env);
  CLuaQVAccountUpdateManager::GetInstance()->Init(update_directory);
}

void on_login_succeeded(std::int32_t default_vas_id) {
  CLuaUserAgent::GetInstance()->OnLoginSucceeded(default_vas_id);
}

void on_connection_reset() { CLuaUserAgent::GetInstance()->OnConnectionReset(); }

void on_component_loaded(IQVLogin* login, IQVUserIdentity* identity, IQVUserProfile* profile,
                         IQVUserVip* vip) {
  CLuaUserAgent::GetInstance()->SetAccountInterfaces(login, identity, profile, vip);
}

void on_unload() {
  // The agent goes before the account component's interfaces it holds are given back, and the
  // download before the module that would receive its events.
  CLuaUserAgent::GetInstance()->Shutdown();
  CLuaQVAccountUpdateManager::GetInstance()->Stop();
}

}  // namespace qv::account::hooks
