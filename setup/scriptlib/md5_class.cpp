// qv.crypto.md5 and its factory. nil on failure and for a wrong self.
#include "platform/file_ops.h"
#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/md5.h"
#include "setup/scriptlib/codec_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// Traits read by the script class template: the class name, the global factory object with its
// class name, and the name of the factory method.
struct md5_object {
  static constexpr const char* class_name = kMd5Class;
  static constexpr kit::global_row factory = {kMd5FactoryObject, "qv.crypto.md5.factory.class"};
  static constexpr char factory_method[] = "create_instance";
};
using md5_class = kit::script_class<md5_object>;

int hash_string(lua_State* L) {
  // Argument 1 is the object itself, so the text is argument 2; a missing or non-text argument
  // leads to nil rather than a script error.
  const std::optional<std::string_view> bytes = kit::opt_text(L, 2);
  return md5_class::method(L, kit::nil, [&](md5_object&) {
    if (!bytes) return kit::push_value(L, kit::nil);
    return kit::push_value(L, std::string_view(qv::crypto::md5_hex(qv::crypto::md5(*bytes))));
  });
}

// The digest of a file read in 1024-byte blocks; false when it cannot be opened or read.
bool hash_file_contents(std::string_view utf8_path, std::string& hex) {
  // The UTF-8 path is converted to UTF-16 and opened for reading while still sharing read and
  // write, so a file another handle is writing can still be hashed; a missing file fails.
  platform::file f = platform::file::open(platform::utf8_to_utf16(utf8_path), platform::file_access::read,
                                          platform::file_share::read | platform::file_share::write,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return false;
  qv::crypto::md5_context ctx;
  char block[1024];
  for (;;) {
    // A negative count is a read error and abandons the digest; zero is the end of the file.
    const std::int64_t n = f.read(block, sizeof block);
    if (n < 0) return false;
    if (n == 0) break;
    ctx.update(block, static_cast<std::size_t>(n));
  }
  // hex is written only here, so on any failure the caller's string stays as it was.
  hex = qv::crypto::md5_hex(ctx.finish());
  return true;
}

int hash_file(lua_State* L) {
  const std::optional<std::string_view> path = kit::opt_text(L, 2);
  return md5_class::method(L, kit::nil, [&](md5_object&) {
    std::string hex;
    // nil both when no path was given and when the file cannot be opened or read.
    if (!path || !hash_file_contents(*path, hex)) return kit::push_value(L, kit::nil);
    return kit::push_value(L, std::string_view(hex));
  });
}

const QVLRT_METHOD kMd5Methods[] = {{"hash_string", hash_string, 0},
                                    {"hash_file", hash_file, 0},
                                    {"__gc", md5_class::gc, 0},
                                    {nullptr, nullptr, 0}};

}  // namespace

void RegisterMd5(QVLRT_ENV env) { md5_class::register_in(env, kMd5Methods); }

}  // namespace qv::scriptlib
