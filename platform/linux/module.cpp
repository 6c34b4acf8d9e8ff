/*
 * Loads shared libraries with dlopen and looks up their symbols. Each failure is reported both as
 * a Windows-style last error and as the loader's own message, which is kept per thread for
 * last_library_error.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include "platform/error.h"
#include "platform/path.h"

namespace platform {
namespace {

thread_local std::string t_last_error;

void remember_dl_error() {
  const char* e = ::dlerror();
  t_last_error = e ? e : "";
}

}  // namespace

module_handle load_library(std::u16string_view path) {
  const std::string native = to_native_path(path);
  // Symbols stay local to the library, like a DLL's; each library resolves against its own
  // dependencies first.
  void* h = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    remember_dl_error();
    set_last_error(win_error::mod_not_found);
  }
  return h;
}

void* get_proc_address(module_handle module, const char* name) {
  if (!module || !name) {
    set_last_error(win_error::invalid_handle);
    return nullptr;
  }
  ::dlerror();
  // The dlerror call just above clears any older message, so the text saved on failure belongs to
  // this dlsym.
  void* p = ::dlsym(module, name);
  if (!p) {
    remember_dl_error();
    set_last_error(win_error::proc_not_found);
  }
  return p;
}

bool free_library(module_handle module) {
  if (!module) return false;
  return ::dlclose(module) == 0;
}

std::string last_library_error() { return t_last_error; }

}  // namespace platform
