// Loading the two UI packages of the setup from the UI package folder.
#pragma once

#include <string>

namespace setup_host {

inline constexpr char16_t kBasicControlsName[] = u"//BasicControls";
inline constexpr char16_t kSetupPackageName[] = u"//QVBexmereSetup";
inline constexpr char16_t kDebugHelperModule[] = u"QVBexmereSetup.DebugHelper.lua";
inline constexpr char16_t kDebugHelperFile[] = u"//layout//DebugHelper//DebugHelper_pr.lua";
inline constexpr char kDebugHelperFunction[] = "RegisterObject";

// Mounts each package that is not unpacked, runs the debug hook when its script exists, then
// loads BasicControls and, when that worked, the setup package. 0 when both loaded.
int load_ui_packages(const std::u16string& ui_folder);

// The debug hook alone: runs RegisterObject of the debug helper script when it exists.
void run_debug_hook(const std::u16string& ui_folder);

}  // namespace setup_host
