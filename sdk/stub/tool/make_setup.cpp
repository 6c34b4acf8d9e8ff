// qv_make_setup [--level N] STUB PAYLOAD_FOLDER OUTPUT: a self-extracting setup from the stub
// and a folder tree (the future work folder: the installer library and its libraries at the
// root, Xar...). N is the compression level, 0 (store) to 9; 6 by default.
#include <iostream>
#include <string>

#include "sdk/stub/builder.h"

int main(int argc, char** argv) {
  int level = 6;
  int first = 1;
  if (argc == 6 && std::string(argv[1]) == "--level" && std::string(argv[2]).size() == 1 &&
      argv[2][0] >= '0' && argv[2][0] <= '9') {
    level = argv[2][0] - '0';
    first = 3;
  }
  if (argc - first != 3) {
    std::cerr << "usage: qv_make_setup [--level 0-9] STUB PAYLOAD_FOLDER OUTPUT\n";
    return 2;
  }
  std::string error;
  if (!stub::make_setup(argv[first], argv[first + 1], argv[first + 2], error, level)) {
    std::cerr << "qv_make_setup: " << error << "\n";
    return 1;
  }
  return 0;
}
