// Shared libraries loaded at run time (LoadLibrary / GetProcAddress / FreeLibrary).
#pragma once

#include <string>
#include <string_view>

namespace platform {

using module_handle = void*;  // null means none

// Loads the library at a Windows-style path. Null on failure, with the last error set
// (mod_not_found when it is missing or cannot be loaded).
module_handle load_library(std::u16string_view path);
// The exported symbol, or null with the last error proc_not_found.
void* get_proc_address(module_handle module, const char* name);
bool free_library(module_handle module);
// The loader's text for the last failure of this thread (empty when none).
std::string last_library_error();

}  // namespace platform
