#include "sdk/lua_runtime/script_file.h"

#include <vector>

#include "QVFSIO.h"

namespace lua_runtime {

// Through the virtual file system, so scripts inside a mounted packed UI file are found too.
bool read_script_file(const std::u16string& path, std::string& out) {
  QVFS_FILE f = QVFS_OpenFile(path.c_str(), u"rb");
  if (!f) return false;
  out.clear();
  std::vector<char> block(16384);
  bool ok = true;
  while (!QVFS_IsEOF(f)) {
    int64_t n = QVFS_ReadFile(f, block.data(), block.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(block.data(), static_cast<std::size_t>(n));
  }
  QVFS_CloseFile(f);
  return ok;
}

}  // namespace lua_runtime
