// qv_make_setup STUB PAYLOAD_FOLDER OUTPUT: a self-extracting setup from the stub and a folder
// tree (the future work folder: the installer library and its libraries at the root, Xar...).
#include <iostream>

#include "sdk/stub/builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qv_make_setup STUB PAYLOAD_FOLDER OUTPUT\n";
    return 2;
  }
  std::string error;
  if (!stub::make_setup(argv[1], argv[2], argv[3], error)) {
    std::cerr << "qv_make_setup: " << error << "\n";
    return 1;
  }
  return 0;
}
