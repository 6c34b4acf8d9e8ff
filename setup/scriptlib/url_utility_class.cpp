// qv.win32.net.url_utility: percent-encoding for scripts.
#include "setup/scriptlib/codec/url_coding.h"
#include "setup/scriptlib/codec_classes.h"
#include "setup/scriptlib/script_args.h"

namespace qv::scriptlib {
namespace {

struct url_utility {};

void* get_url_utility(uintptr_t) {
  static url_utility instance;
  return &instance;
}

int url_encode(lua_State* L) {
  const std::string_view text = arg_bytes(L, 2);
  const std::string_view safe = has_text(L, 3) ? arg_bytes(L, 3) : qv::crypto::url_default_safe;
  std::string out;
  if (!no_throw([&] { out = qv::crypto::url_encode(text, safe); })) out.clear();
  push_bytes(L, out);
  return 1;
}

int url_decode(lua_State* L) {
  const std::string_view text = arg_bytes(L, 2);
  std::string out;
  if (!no_throw([&] { out = qv::crypto::url_decode(text); })) out.clear();
  push_bytes(L, out);
  return 1;
}

const QVLRT_METHOD kMethods[] = {{"url_encode", url_encode, 0}, {"url_decode", url_decode, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterUrlUtility(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_url_utility, 0, kUrlUtilityObject, "qv.win32.net.url_utility.class", kMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
