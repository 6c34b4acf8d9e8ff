/*
 * Registers the codec classes, opening the int64 library as well when a Lua state is given, and
 * offers the two-argument form of url utility registration, which ignores the state.
 */
#include "setup/scriptlib/utility_registration.h"

#include "setup/scriptlib/codec_classes.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {

void RegisterCodecs(QVLRT_ENV env, lua_State* L) {
  RegisterAes(env);
  RegisterBase64(env);
  RegisterMd5(env);
  if (L != nullptr) OpenInt64Library(L);
  RegisterBufferClasses(env);
}

void RegisterUrlUtility(QVLRT_ENV env, lua_State*) { RegisterUrlUtility(env); }

}  // namespace qv::scriptlib
