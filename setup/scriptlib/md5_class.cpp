// qv.crypto.md5 and its factory.
#include <new>

#include "platform/file_ops.h"
#include "platform/text.h"
#include "setup/scriptlib/codec/md5.h"
#include "setup/scriptlib/codec_classes.h"
#include "setup/scriptlib/script_args.h"

namespace qv::scriptlib {
namespace {

struct md5_object {};
struct md5_factory {};

void* get_factory(uintptr_t) {
  static md5_factory instance;
  return &instance;
}

int create_instance(lua_State* L) {
  auto* object = new (std::nothrow) md5_object;
  if (object == nullptr || QVLRT_PushQVObject(L, kMd5Class, object) != 0) {
    delete object;
    lua_settop(L, 0);
    lua_pushnil(L);
  }
  return 1;
}

int hash_string(lua_State* L) {
  if (QVLRT_ToQVObject(L, 1, kMd5Class) == nullptr || !has_text(L, 2)) {
    lua_pushnil(L);
    return 1;
  }
  const std::string_view bytes = arg_bytes(L, 2);
  char hex[33];
  const bool ok = no_throw([&] {
    const std::string h = qv::crypto::md5_hex(qv::crypto::md5(bytes));
    h.copy(hex, 32);
    hex[32] = '\0';
  });
  if (ok)
    lua_pushlstring(L, hex, 32);
  else
    lua_pushnil(L);
  return 1;
}

// The digest of a file read in 1024-byte blocks; false when it cannot be opened or read.
bool hash_file_contents(std::string_view utf8_path, std::string& hex) {
  platform::file f = platform::file::open(platform::utf8_to_utf16(utf8_path), platform::file_access::read,
                                          platform::file_share::read | platform::file_share::write,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return false;
  qv::crypto::md5_context ctx;
  char block[1024];
  for (;;) {
    const std::int64_t n = f.read(block, sizeof block);
    if (n < 0) return false;
    if (n == 0) break;
    ctx.update(block, static_cast<std::size_t>(n));
  }
  hex = qv::crypto::md5_hex(ctx.finish());
  return true;
}

int hash_file(lua_State* L) {
  if (QVLRT_ToQVObject(L, 1, kMd5Class) == nullptr || !has_text(L, 2)) {
    lua_pushnil(L);
    return 1;
  }
  const std::string_view path = arg_bytes(L, 2);
  char hex[33] = {};
  bool ok = false;
  no_throw([&] {
    std::string h;
    ok = hash_file_contents(path, h);
    if (ok) h.copy(hex, 32);
  });
  if (ok)
    lua_pushlstring(L, hex, 32);
  else
    lua_pushnil(L);
  return 1;
}

int md5_gc(lua_State* L) {
  auto** slot = static_cast<md5_object**>(lua_touserdata(L, 1));
  if (slot != nullptr && QVLRT_ToQVObject(L, 1, kMd5Class) != nullptr) {
    delete *slot;
    *slot = nullptr;
  }
  return 0;
}

const QVLRT_METHOD kMd5Methods[] = {
    {"hash_string", hash_string, 0}, {"hash_file", hash_file, 0}, {"__gc", md5_gc, 0}, {nullptr, nullptr, 0}};
const QVLRT_METHOD kFactoryMethods[] = {{"create_instance", create_instance, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterMd5(QVLRT_ENV env) {
  QVLRT_RegisterClass(env, kMd5Class, kMd5Methods, 0, 0);
  QVLRT_GLOBAL_OBJ d = {get_factory, 0, kMd5FactoryObject, "qv.crypto.md5.factory.class", kFactoryMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
