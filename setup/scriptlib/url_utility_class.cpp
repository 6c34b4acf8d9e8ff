// qv.win32.net.url_utility: percent-encoding for scripts. "" on failure, nil for a wrong self.
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/url_coding.h"
#include "setup/scriptlib/codec_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

struct url_utility {
  static constexpr kit::global_row rows[] = {{kUrlUtilityObject, "qv.win32.net.url_utility.class"}};
};
using object = kit::global_object<url_utility>;

// Both arguments are read before the self check; argument 3 is optional and falls back to
// url_default_safe. A failure answers the empty string.
int url_encode(lua_State* L) {
  const std::string_view text = kit::text(L, 2);
  const std::string_view safe = kit::opt_text(L, 3).value_or(qv::crypto::url_default_safe);
  return object::method(L, "",
                        [&](url_utility&) { return kit::push_value(L, qv::crypto::url_encode(text, safe)); });
}

// Decodes argument 2, read before the self check; a failure answers the empty string.
int url_decode(lua_State* L) {
  const std::string_view text = kit::text(L, 2);
  return object::method(L, "",
                        [&](url_utility&) { return kit::push_value(L, qv::crypto::url_decode(text)); });
}

// Methods of the single url_utility object; the null row ends the table.
const QVLRT_METHOD kMethods[] = {
    {"url_encode", url_encode, 0}, {"url_decode", url_decode, 0}, {nullptr, nullptr, 0}};

}  // namespace

// The object is registered under kUrlUtilityObject, declared in codec_classes.h.
void RegisterUrlUtility(QVLRT_ENV env) { object::register_in(env, kMethods); }

}  // namespace qv::scriptlib
