// qv.crypto.base64.
#include "setup/scriptlib/codec/base64.h"
#include "setup/scriptlib/codec_classes.h"
#include "setup/scriptlib/script_args.h"

namespace qv::scriptlib {
namespace {

struct base64_object {};

void* get_base64(uintptr_t) {
  static base64_object instance;
  return &instance;
}

int encode(lua_State* L) {
  const std::string_view bytes = arg_bytes(L, 2);
  std::string out;
  if (bytes.empty() || !no_throw([&] { out = qv::crypto::base64_encode(bytes); })) {
    lua_pushnil(L);
    return 1;
  }
  push_bytes(L, out);
  return 1;
}

int decode(lua_State* L) {
  const std::string_view text = arg_bytes(L, 2);
  std::optional<std::string> out;
  if (text.empty() || !no_throw([&] { out = qv::crypto::base64_decode(text); }) || !out) {
    lua_pushnil(L);
    return 1;
  }
  push_bytes(L, *out);
  return 1;
}

int is_base64(lua_State* L) {
  const lua_Number code = arg_number(L, 2, -1);
  lua_pushboolean(L, code >= 0 && code < 256 && qv::crypto::is_base64_char(static_cast<int>(code)) &&
                         static_cast<lua_Number>(static_cast<int>(code)) == code);
  return 1;
}

const QVLRT_METHOD kMethods[] = {
    {"encode", encode, 0}, {"decode", decode, 0}, {"is_base64", is_base64, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterBase64(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_base64, 0, kBase64Object, "qv.crypto.base64.class", kMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
