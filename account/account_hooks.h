// Points where the account module hands work to its companions (the module's self-update and the
// user agent). Each is called on the thread of the script runtime.
#pragma once

#include <cstdint>
#include <string>

#include "QVAccount.h"
#include "QVLuaRuntime.h"

namespace qv::account::hooks {
// Init of Tovrin.QVUser: start the module's self-update in update_directory (UTF-16, ends in a
// separator) and register the global object Tovrin.UserAgent for business_id.
void on_init(QVLRT_ENV env, std::int32_t business_id, const std::u16string& update_directory);
// After OnLoginFinish/OnGetUserInfoFinish with result 0; the VIP flag passed on is the default
// vas id's.
void on_login_succeeded(std::int32_t default_vas_id);
void on_connection_reset();  // after OnKickOut, OnFallLine, OnSessionTimeout
// Component loading step 6: the four interfaces (a hook AddRefs what it keeps).
void on_component_loaded(IQVLogin*, IQVUserIdentity*, IQVUserProfile*, IQVUserVip*);
void on_unload();  // before the component library goes (exit/unload): release what hooks keep
}  // namespace qv::account::hooks
