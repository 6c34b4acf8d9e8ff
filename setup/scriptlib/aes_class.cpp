// qv.crypto.aes and its factory. A codec without a valid key refuses every encrypt and decrypt
// with nil, and so does a key text shorter than the bit count asks for.
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/aes.h"
#include "setup/scriptlib/codec_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

struct aes_names {
  static constexpr const char* class_name = kAesClass;
  static constexpr kit::global_row factory = {kAesFactoryObject, "qv.crypto.aes.factory.class"};
  static constexpr char factory_method[] = "create_instance";
  // set_key gives nothing, so a wrong self gives nothing either; encrypt and decrypt give nil.
};
using aes_class = kit::script_class<qv::crypto::aes, aes_names>;

int no_results(lua_State*) { return 0; }

int set_key(lua_State* L) {
  qv::crypto::aes* codec = aes_class::self(L);
  if (codec == nullptr) return 0;
  const std::string_view key = kit::text(L, 2);
  const lua_Number bits = kit::number(L, 3, 0);
  return kit::guarded(L, no_results, [&] {
    const bool known = bits == 128 || bits == 192 || bits == 256;
    if (!known || key.size() < static_cast<std::size_t>(bits) / 8)
      codec->set_key(nullptr, 0);  // leaves the codec without a usable key
    else
      codec->set_key(reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<int>(bits));
    return 0;
  });
}

// The clear-header length; empty for a missing, negative or fractional value.
std::optional<std::size_t> header_length(lua_State* L) {
  const lua_Number h = kit::number(L, 3, 0);
  if (!(h >= 0) || h > 4294967295.0 || h != static_cast<lua_Number>(static_cast<std::uint64_t>(h)))
    return std::nullopt;
  return static_cast<std::size_t>(h);
}

template <bool Encrypt>
int crypt(lua_State* L) {
  const std::optional<std::string_view> data = kit::opt_text(L, 2);
  const std::optional<std::size_t> header = header_length(L);
  return aes_class::method(L, kit::nil, [&](qv::crypto::aes& codec) {
    if (!data || !header) return kit::push_value(L, kit::nil);
    const std::optional<std::string> out = Encrypt
                                               ? qv::crypto::aes_encrypt_with_header(codec, *data, *header)
                                               : qv::crypto::aes_decrypt_with_header(codec, *data, *header);
    return out ? kit::push_value(L, std::string_view(*out)) : kit::push_value(L, kit::nil);
  });
}

const QVLRT_METHOD kAesMethods[] = {{"set_key", set_key, 0},
                                    {"encrypt", crypt<true>, 0},
                                    {"decrypt", crypt<false>, 0},
                                    {"__gc", aes_class::gc, 0},
                                    {nullptr, nullptr, 0}};

}  // namespace

void RegisterAes(QVLRT_ENV env) { aes_class::register_in(env, kAesMethods); }

}  // namespace qv::scriptlib
