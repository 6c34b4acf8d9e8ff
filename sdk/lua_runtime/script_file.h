// Reading a script file by its Windows-style path.
#pragma once

#include <string>

namespace lua_runtime {

// The whole file; false when it cannot be read.
bool read_script_file(const std::u16string& path, std::string& out);

}  // namespace lua_runtime
