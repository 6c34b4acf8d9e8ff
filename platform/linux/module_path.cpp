#include "platform/module_path.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <memory>

#include "platform/path.h"

namespace platform {

std::u16string module_file_name_of(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  // The main program's entry has no name of its own.
  const char* name = (map && map->l_name && *map->l_name) ? map->l_name : "/proc/self/exe";
  std::unique_ptr<char, decltype(&::free)> full(::realpath(name, nullptr), &::free);
  if (!full) return {};
  return from_native_path(full.get());
}

}  // namespace platform
