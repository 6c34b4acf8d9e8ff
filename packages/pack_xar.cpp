// qv_pack_xar FOLDER OUTPUT.xar — packs a UI package folder into its ".xar" file for the setup
// builder (make_setup.sh).
#include <cstdio>

#include "sdk/vfs/pack/xar_pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_pack_xar FOLDER OUTPUT.xar\n");
    return 2;
  }
  if (!vfs::pack_folder_to_xar(argv[1], argv[2])) {
    std::fprintf(stderr, "qv_pack_xar: cannot pack %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
