// Reads or makes one setting of the prefix's simulated machine (platform/settings.h), for
// scripts such as the demo: qv_prefix_setting NAME prints the value (exit 1 when unset),
// qv_prefix_setting NAME VALUE stores it.
#include <cstdio>
#include <string>

#include "platform/settings.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qv_prefix_setting NAME [VALUE]\n");
    return 2;
  }
  if (argc == 3) {
    if (platform::set_prefix_setting(argv[1], std::string(argv[2]))) return 0;
    std::fprintf(stderr, "qv_prefix_setting: cannot store %s\n", argv[1]);
    return 1;
  }
  const auto value = platform::prefix_setting(argv[1]);
  if (!value) return 1;
  std::printf("%s\n", value->c_str());
  return 0;
}
