// Registers or unregisters an in-process server in the prefix's registry, as regsvr32 does:
// loads the library and calls its DllRegisterServer (or, with -u, DllUnregisterServer).
//
//   qv_register_server [-u] <library>
//
// Exit code 0 on success; 1 when the library cannot be loaded, lacks the export or the export
// fails (its HRESULT is printed); 2 for a wrong command line. Machine-wide keys need the
// prefix's administrator setting, as on Windows.
#include <cstdio>
#include <string_view>

#include "platform/com.h"
#include "platform/module.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  bool unregister = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-u" && !path) {
      unregister = true;
    } else if (!path && !arg.empty() && arg[0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: qv_register_server [-u] <library>\n");
    return 2;
  }
  platform::module_handle library = platform::load_library(platform::utf8_to_utf16(path));
  if (!library) {
    std::fprintf(stderr, "qv_register_server: %s cannot be loaded: %s\n", path,
                 platform::last_library_error().c_str());
    return 1;
  }
  const char* export_name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  using entry = HRESULT (*)();
  const auto call = reinterpret_cast<entry>(platform::get_proc_address(library, export_name));
  if (!call) {
    std::fprintf(stderr, "qv_register_server: %s has no %s\n", path, export_name);
    platform::free_library(library);
    return 1;
  }
  const HRESULT hr = call();
  platform::free_library(library);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qv_register_server: %s of %s failed: 0x%08X\n", export_name, path,
                 static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s %s\n", unregister ? "unregistered" : "registered", path);
  return 0;
}
