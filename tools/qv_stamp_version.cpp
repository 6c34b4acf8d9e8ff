// Stamps a file with a version block, or shows the block of a file; stamps a file with an icon.
//
//   qv_stamp_version <file> <file version> [<product version>]   versions as 1.2.3.4; the
//                                                                 product version defaults
//                                                                 to the file version
//   qv_stamp_version --show <file>                                prints "<file> <product>"
//   qv_stamp_version --icon <file> <icon file>                    makes the .ico file the
//                                                                 file's icon (icon block,
//                                                                 QVGraphicPlus.h); a version
//                                                                 block stays readable
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/text.h"
#include "platform/version_resource.h"
#include "sdk/graphic_plus/icon_block.h"

namespace {

// --icon: the icon file must at least start like one (reserved 0, type 1, one entry or more).
int stamp_icon(const char* target, const char* icon_file) {
  using namespace platform;
  file_stream in;
  std::string ico;
  if (in.open(utf8_to_utf16(icon_file), "rb")) {
    char buf[1 << 16];
    for (std::size_t n; (n = in.read(buf, sizeof buf)) > 0;) ico.append(buf, n);
  }
  if (!in.is_open() || in.failed()) {
    std::fprintf(stderr, "qv_stamp_version: cannot read %s (error %u)\n", icon_file, get_last_error());
    return 1;
  }
  if (ico.size() < 6 || ico.compare(0, 4, std::string("\0\0\1\0", 4)) != 0 || (ico[4] == 0 && ico[5] == 0)) {
    std::fprintf(stderr, "qv_stamp_version: %s is not an icon file\n", icon_file);
    return 2;
  }
  if (!qv_icon_block::stamp_icon(utf8_to_utf16(target), ico)) {
    std::fprintf(stderr, "qv_stamp_version: cannot stamp %s with an icon (error %u)\n", target,
                 get_last_error());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace platform;
  if (argc == 3 && std::strcmp(argv[1], "--show") == 0) {
    auto v = read_version_resource(utf8_to_utf16(argv[2]));
    if (!v) {
      std::fprintf(stderr, "qv_stamp_version: %s has no version block (error %u)\n", argv[2],
                   get_last_error());
      return 1;
    }
    std::printf("%s %s\n", utf16_to_utf8(v->file.to_string()).c_str(),
                utf16_to_utf8(v->product.to_string()).c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--icon") == 0) return stamp_icon(argv[2], argv[3]);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: qv_stamp_version <file> <file version> [<product version>]\n"
                 "       qv_stamp_version --show <file>\n"
                 "       qv_stamp_version --icon <file> <icon file>\n");
    return 2;
  }
  auto file_version = parse_fixed_version(argv[2]);
  auto product_version = parse_fixed_version(argc == 4 ? argv[3] : argv[2]);
  if (!file_version || !product_version) {
    std::fprintf(stderr, "qv_stamp_version: a version is four numbers 0-65535 joined by dots\n");
    return 2;
  }
  if (!stamp_version_resource(utf8_to_utf16(argv[1]), {*file_version, *product_version})) {
    std::fprintf(stderr, "qv_stamp_version: cannot stamp %s (error %u)\n", argv[1], get_last_error());
    return 1;
  }
  return 0;
}
