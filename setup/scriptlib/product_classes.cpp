// qv.product.tovrin.ravelon_url and qv.product.tovrin.peerid. A failure gives the result each
// method states; a wrong self gives nil.
#include "platform/module.h"
#include "platform/module_path.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/path_rules.h"
#include "setup/scriptlib/ravelon_link.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// One global row, so this object is reached under a single name.
struct ravelon_url {
  static constexpr kit::global_row rows[] = {
      {"qv.product.tovrin.ravelon_url", "qv.product.tovrin.ravelon_url.class"}};
};
struct peerid {
  static constexpr kit::global_row rows[] = {{"qv.product.tovrin.peerid", "qv.product.tovrin.peerid.class"}};
};
using ravelon_object = kit::global_object<ravelon_url>;
using peerid_object = kit::global_object<peerid>;

// Sixteen characters, used both when no id can be read and as the result for a wrong self.
constexpr char kDefaultPeerId[] = "FFFFFFFFFFFFFFFF";

int is_ravelon_url_method(lua_State* L) {
  // Argument 2 is read before the method runs; false is the result for a wrong self.
  const std::string_view text = kit::text(L, 2);
  return ravelon_object::method(L, false,
                                [&](ravelon_url&) { return kit::push_value(L, is_ravelon_url(text)); });
}

int encode(lua_State* L) {
  const std::string_view url = kit::text(L, 2);
  // "" for a wrong self; an empty URL also gives "", as ravelon_encode returns empty for it.
  return ravelon_object::method(
      L, "", [&](ravelon_url&) { return kit::push_value(L, std::string_view(ravelon_encode(url))); });
}

int decode(lua_State* L) {
  const std::string_view link = kit::text(L, 2);
  // "" for a wrong self and also for text that is not a well-formed link.
  return ravelon_object::method(
      L, "", [&](ravelon_url&) { return kit::push_value(L, std::string_view(ravelon_decode(link))); });
}

using get_peer_id_fn = int (*)(char* buffer, int* length);

// The id from nodemark.dll in `folder`; the default id when the library, its export or the
// call fails, or when it gives fewer than 16 characters.
std::string acquire(std::uint32_t kind, std::u16string folder) {
  std::string id = kDefaultPeerId;
  // With no folder given, the folder of the module holding this function is used: get_upper_dir of
  // its file path, such as "C:\p\x.dll" giving "C:\p\".
  if (folder.empty())
    folder = get_upper_dir(platform::module_file_name_of(reinterpret_cast<const void*>(&acquire)));
  if (folder.empty()) return id;
  platform::module_handle module =
      platform::load_library(platform::path_join_unlimited(folder, u"nodemark.dll"));
  // Once the library is loaded, every path below reaches free_library, so it stays loaded only for
  // the one call.
  if (module == nullptr) return id;
  auto fn = reinterpret_cast<get_peer_id_fn>(platform::get_proc_address(module, "get_peer_id"));
  if (fn != nullptr) {
    // length goes in as the buffer size, 32, and comes back as the count written; only a zero
    // return with 16 to 32 characters is taken, so the id is 16 to 32 characters long.
    char buffer[32] = {};
    int length = 32;
    if (fn(buffer, &length) == 0 && length >= 16 && length <= 32) {
      id.assign(buffer, static_cast<std::size_t>(length));
      // Index 15 is replaced by the product character, so kind 1 puts '2' there.
      id[15] = peer_id_product_char(kind);
    }
  }
  platform::free_library(module);
  return id;
}

// The kind defaults to 0 when argument 2 is missing; a missing argument 3 gives an empty folder,
// which makes acquire use this module's folder.
int acquire_peerid(lua_State* L) {
  // The kind as the product's 32-bit integer (modulo 2^32, as the peer id's own code reads it).
  const auto kind = static_cast<std::uint32_t>(qv::int64_math::from_number_32(kit::number(L, 2, 0)));
  return peerid_object::method(L, kDefaultPeerId, [&](peerid&) {
    return kit::push_value(L, std::string_view(acquire(kind, kit::wide(L, 3))));
  });
}

const QVLRT_METHOD kRavelonMethods[] = {{"is_ravelon_url", is_ravelon_url_method, 0},
                                        {"encode", encode, 0},
                                        {"decode", decode, 0},
                                        {nullptr, nullptr, 0}};
// One method, acquire_peerid.
const QVLRT_METHOD kPeerIdMethods[] = {{"acquire_peerid", acquire_peerid, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterRavelonUrl(QVLRT_ENV env) { ravelon_object::register_in(env, kRavelonMethods); }

void RegisterPeerId(QVLRT_ENV env) { peerid_object::register_in(env, kPeerIdMethods); }

}  // namespace qv::scriptlib
