// qv.crypto.aes and its factory. A codec without a valid key refuses every encrypt and decrypt
// with nil, and so does a key text shorter than the bit count asks for.
#include <new>

#include "setup/scriptlib/codec/aes.h"
#include "setup/scriptlib/codec_classes.h"
#include "setup/scriptlib/script_args.h"

namespace qv::scriptlib {
namespace {

struct aes_factory {};

void* get_factory(uintptr_t) {
  static aes_factory instance;
  return &instance;
}

qv::crypto::aes* self(lua_State* L) { return static_cast<qv::crypto::aes*>(QVLRT_ToQVObject(L, 1, kAesClass)); }

int create_instance(lua_State* L) {
  auto* codec = new (std::nothrow) qv::crypto::aes;
  if (codec == nullptr || QVLRT_PushQVObject(L, kAesClass, codec) != 0) {
    delete codec;
    lua_settop(L, 0);
    lua_pushnil(L);
  }
  return 1;
}

int set_key(lua_State* L) {
  qv::crypto::aes* codec = self(L);
  if (codec == nullptr) return 0;
  const std::string_view key = arg_bytes(L, 2);
  const lua_Number bits = arg_number(L, 3, 0);
  const bool known = bits == 128 || bits == 192 || bits == 256;
  if (!known || key.size() < static_cast<std::size_t>(bits) / 8) {
    codec->set_key(nullptr, 0);  // leaves the codec without a usable key
    return 0;
  }
  codec->set_key(reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<int>(bits));
  return 0;
}

// The clear-header length; false for a missing, negative or fractional value.
bool header_length(lua_State* L, std::size_t& out) {
  const lua_Number h = arg_number(L, 3, 0);
  if (!(h >= 0) || h > 4294967295.0 || h != static_cast<lua_Number>(static_cast<std::uint64_t>(h))) return false;
  out = static_cast<std::size_t>(h);
  return true;
}

template <bool Encrypt>
int crypt(lua_State* L) {
  qv::crypto::aes* codec = self(L);
  std::size_t header = 0;
  if (codec == nullptr || !has_text(L, 2) || !header_length(L, header)) {
    lua_pushnil(L);
    return 1;
  }
  const std::string_view data = arg_bytes(L, 2);
  std::optional<std::string> out;
  no_throw([&] {
    out = Encrypt ? qv::crypto::aes_encrypt_with_header(*codec, data, header)
                  : qv::crypto::aes_decrypt_with_header(*codec, data, header);
  });
  if (out)
    push_bytes(L, *out);
  else
    lua_pushnil(L);
  return 1;
}

int aes_gc(lua_State* L) {
  auto** slot = static_cast<qv::crypto::aes**>(lua_touserdata(L, 1));
  if (slot != nullptr && self(L) != nullptr) {
    delete *slot;
    *slot = nullptr;
  }
  return 0;
}

const QVLRT_METHOD kAesMethods[] = {{"set_key", set_key, 0},
                                    {"encrypt", crypt<true>, 0},
                                    {"decrypt", crypt<false>, 0},
                                    {"__gc", aes_gc, 0},
                                    {nullptr, nullptr, 0}};
const QVLRT_METHOD kFactoryMethods[] = {{"create_instance", create_instance, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterAes(QVLRT_ENV env) {
  QVLRT_RegisterClass(env, kAesClass, kAesMethods, 0, 0);
  QVLRT_GLOBAL_OBJ d = {get_factory, 0, kAesFactoryObject, "qv.crypto.aes.factory.class", kFactoryMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
