/*
 * Mounts the BasicControls and setup packages from their .xar archives unless an unpacked folder
 * of the same name exists. It then runs the debug helper hook and loads both packages, stopping at
 * the first load that returns non-zero.
 */
#include "setup/host/ui_packages.h"

#include "QVFSIO.h"
#include "QVLuaRuntime.h"
#include "QVUE.h"
#include "platform/file_ops.h"
#include "platform/text.h"

namespace setup_host {
namespace {

// A folder left unpacked takes precedence over its packed file.
void mount_unless_unpacked(const std::u16string& package) {
  // An existing folder at the package path is used as it is, and no archive is mounted over it.
  if (platform::path_exists(package)) return;
  const std::u16string source = u"xar@file://" + package + u".xar$";
  QVFS_MountDir(package.c_str(), source.c_str(), 0, 0);
}

}  // namespace

void run_debug_hook(const std::u16string& ui_folder) {
  const std::u16string file = ui_folder + kSetupPackageName + kDebugHelperFile;
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  QVLRT_CHUNK chunk = nullptr;
  QVLRT_CreateChunkFromModule(kDebugHelperModule, file.c_str(), kDebugHelperFunction, &chunk);
  // The helper is called only when the chunk was created, the runtime exists and preparing the
  // chunk returned 0; otherwise the hook does nothing.
  if (chunk && runtime && QVLRT_PrepareChunk(runtime, chunk) == 0) {
    QVLRT_LuaCall(QVLRT_GetLuaState(runtime), 0, 0, file.c_str());
  }
  // Each handle that was obtained is released, whether or not the call ran, in the reverse order
  // of acquisition.
  if (chunk) QVLRT_ReleaseChunk(chunk);
  if (runtime) QVLRT_ReleaseRunTime(runtime);
  if (env) QVLRT_ReleaseEnv(env);
}

int load_ui_packages(const std::u16string& ui_folder) {
  const std::u16string basic = ui_folder + kBasicControlsName;
  const std::u16string setup = ui_folder + kSetupPackageName;
  mount_unless_unpacked(basic);
  mount_unless_unpacked(setup);
  run_debug_hook(ui_folder);
  // The setup package is loaded only after BasicControls returned 0; otherwise BasicControls'
  // error code is returned.
  if (int r = QVUE_LoadXAR(platform::utf16_to_utf8(basic).c_str()); r != 0) return r;
  return QVUE_LoadXAR(platform::utf16_to_utf8(setup).c_str());
}

}  // namespace setup_host
