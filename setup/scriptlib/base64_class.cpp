// qv.crypto.base64. nil on failure and for a wrong self.
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/base64.h"
#include "setup/scriptlib/codec_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// Stateless: the row ties kBase64Object to the global name "qv.crypto.base64.class".
struct base64_object {
  static constexpr kit::global_row rows[] = {{kBase64Object, "qv.crypto.base64.class"}};
};
using object = kit::global_object<base64_object>;

// Argument 2 is read before self is checked; empty input gives nil, not an empty string.
int encode(lua_State* L) {
  const std::string_view bytes = kit::text(L, 2);
  return object::method(L, kit::nil, [&](base64_object&) {
    if (bytes.empty()) return kit::push_value(L, kit::nil);
    return kit::push_value(L, std::string_view(qv::crypto::base64_encode(bytes)));
  });
}

// Empty text and text that fails to decode both give nil.
int decode(lua_State* L) {
  const std::string_view text = kit::text(L, 2);
  return object::method(L, kit::nil, [&](base64_object&) {
    const std::optional<std::string> out = text.empty() ? std::nullopt : qv::crypto::base64_decode(text);
    return out ? kit::push_value(L, std::string_view(*out)) : kit::push_value(L, kit::nil);
  });
}

int is_base64(lua_State* L) {
  const lua_Number code = kit::number(L, 2, -1);
  return object::method(L, kit::nil, [&](base64_object&) {
    return kit::push_value(L, code >= 0 && code < 256 && qv::crypto::is_base64_char(static_cast<int>(code)) &&
                                  static_cast<lua_Number>(static_cast<int>(code)) == code);
  });
}

// Ends with a null row.
const QVLRT_METHOD kMethods[] = {
    {"encode", encode, 0}, {"decode", decode, 0}, {"is_base64", is_base64, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterBase64(QVLRT_ENV env) { object::register_in(env, kMethods); }

}  // namespace qv::scriptlib
