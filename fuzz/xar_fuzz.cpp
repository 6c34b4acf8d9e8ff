// Packed UI files (.xar, zip) against arbitrary bytes: reading never crashes; whatever is read
// serves only safe, normalised entry names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/vfs/xar_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto archive = vfs::xar_archive::load_memory(bytes, size);
  if (!archive) return 0;
  for (const std::string& key : archive->keys()) {
    auto again = vfs::xar_archive::entry_key(key);
    if (!again || *again != key) std::abort();
    std::size_t i = 0;
    while (i <= key.size()) {
      std::size_t j = key.find('/', i);
      if (j == std::string::npos) j = key.size();
      if (key.compare(i, j - i, "..") == 0 && j - i == 2) std::abort();
      i = j + 1;
    }
    if (!archive->find(key)) std::abort();
  }
  return 0;
}
