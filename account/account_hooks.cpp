// The companions are not part of the module yet: every hook does nothing.
#include "account/account_hooks.h"

namespace qv::account::hooks {
void on_init(QVLRT_ENV, std::int32_t, const std::u16string&) {}
void on_login_succeeded() {}
void on_connection_reset() {}
void on_component_loaded(IQVLogin*, IQVUserIdentity*, IQVUserProfile*, IQVUserVip*) {}
void on_unload() {}
}  // namespace qv::account::hooks
