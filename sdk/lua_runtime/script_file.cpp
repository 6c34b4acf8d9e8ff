#include "sdk/lua_runtime/script_file.h"

#include <fstream>
#include <sstream>

#include "platform/path.h"

namespace lua_runtime {

bool read_script_file(const std::u16string& path, std::string& out) {
  std::ifstream in(platform::to_native_path(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

}  // namespace lua_runtime
