// The file of the module (program or shared library) that holds a given code or data address,
// as GetModuleFileName of VirtualQuery's allocation base gives it.
#pragma once

#include <string>

namespace platform {

// Full path of the module containing `address`; empty when no module holds it.
std::u16string module_file_name_of(const void* address);

}  // namespace platform
