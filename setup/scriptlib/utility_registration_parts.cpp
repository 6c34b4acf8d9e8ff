// The two parts of the first registration row that need the platform's process and version
// services.
#include "setup/scriptlib/utility_classes.h"
#include "setup/scriptlib/utility_registration.h"

namespace qv::scriptlib {

void RegisterUtilitiesAndPeerId(QVLRT_ENV env, lua_State*) {
  RegisterConfig(env);
  RegisterDirUtility(env);
  RegisterDiskUtility(env);
  RegisterFileUtility(env);
  RegisterPathUtilities(env);
  RegisterPeerId(env);
  RegisterRavelonUrl(env);
}

void RegisterVersionAndShellUtilities(QVLRT_ENV env, lua_State*) {
  RegisterVersionUtility(env);
  RegisterShellUtility(env);
}

}  // namespace qv::scriptlib
