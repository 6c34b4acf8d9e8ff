// Stamps a file with a version block, or shows the block of a file.
//
//   qv_stamp_version <file> <file version> [<product version>]   versions as 1.2.3.4; the
//                                                                 product version defaults
//                                                                 to the file version
//   qv_stamp_version --show <file>                                prints "<file> <product>"
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/version_resource.h"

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
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: qv_stamp_version <file> <file version> [<product version>]\n"
                 "       qv_stamp_version --show <file>\n");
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
