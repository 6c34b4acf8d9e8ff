// qv.product.tovrin.ravelon_url and qv.product.tovrin.peerid.
#include "platform/module.h"
#include "platform/module_path.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/path_rules.h"
#include "setup/scriptlib/ravelon_link.h"
#include "setup/scriptlib/script_args.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

struct ravelon_url {};
struct peerid {};

void* get_ravelon_url(uintptr_t) {
  static ravelon_url instance;
  return &instance;
}

void* get_peerid(uintptr_t) {
  static peerid instance;
  return &instance;
}

int is_ravelon_url_method(lua_State* L) {
  lua_pushboolean(L, is_ravelon_url(arg_bytes(L, 2)));
  return 1;
}

int encode(lua_State* L) {
  std::string out;
  no_throw([&] { out = ravelon_encode(arg_bytes(L, 2)); });
  push_bytes(L, out);
  return 1;
}

int decode(lua_State* L) {
  std::string out;
  no_throw([&] { out = ravelon_decode(arg_bytes(L, 2)); });
  push_bytes(L, out);
  return 1;
}

using get_peer_id_fn = int (*)(char* buffer, int* length);

// The id from nodemark.dll in `folder`; the default id when the library, its export or the
// call fails, or when it gives fewer than 16 characters.
std::string acquire(std::uint32_t kind, std::u16string folder) {
  std::string id = "FFFFFFFFFFFFFFFF";
  if (folder.empty())
    folder = get_upper_dir(platform::module_file_name_of(reinterpret_cast<const void*>(&get_peerid)));
  if (folder.empty()) return id;
  platform::module_handle module = platform::load_library(platform::path_join_unlimited(folder, u"nodemark.dll"));
  if (module == nullptr) return id;
  auto fn = reinterpret_cast<get_peer_id_fn>(platform::get_proc_address(module, "get_peer_id"));
  if (fn != nullptr) {
    char buffer[32] = {};
    int length = 32;
    if (fn(buffer, &length) == 0 && length >= 16 && length <= 32) {
      id.assign(buffer, static_cast<std::size_t>(length));
      id[15] = peer_id_product_char(kind);
    }
  }
  platform::free_library(module);
  return id;
}

int acquire_peerid(lua_State* L) {
  const auto kind = static_cast<std::uint32_t>(qv::int64_math::from_number_32(arg_number(L, 2, 0)));
  std::string id = "FFFFFFFFFFFFFFFF";
  no_throw([&] { id = acquire(kind, arg_wide(L, 3)); });
  push_bytes(L, id);
  return 1;
}

const QVLRT_METHOD kRavelonMethods[] = {{"is_ravelon_url", is_ravelon_url_method, 0},
                                        {"encode", encode, 0},
                                        {"decode", decode, 0},
                                        {nullptr, nullptr, 0}};
const QVLRT_METHOD kPeerIdMethods[] = {{"acquire_peerid", acquire_peerid, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterRavelonUrl(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_ravelon_url, 0, "qv.product.tovrin.ravelon_url", "qv.product.tovrin.ravelon_url.class",
                        kRavelonMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

void RegisterPeerId(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ d = {get_peerid, 0, "qv.product.tovrin.peerid", "qv.product.tovrin.peerid.class", kPeerIdMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
