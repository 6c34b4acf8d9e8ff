// The exports the installer stub calls: Runs, Set7zResult, ReleaseUI.
#include <atomic>
#include <optional>
#include <string>

#include "QVFSIO.h"
#include "QVGraphic.h"
#include "QVLuaRuntime.h"
#include "QVSetupUI.h"
#include "QVUE.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "setup/host/registration.h"
#include "setup/host/ui_packages.h"
#include "setup/install/install_manager.h"

#define QVSETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace setup_host {
namespace {

std::atomic<std::int32_t> g_in_error_callback{0};

// Script errors are ignored; the flag only keeps an error raised while one is being handled
// from re-entering.
int on_script_error(lua_State*, const char16_t*, const char*, const char*) {
  if (platform::interlocked_exchange(g_in_error_callback, 1) == 0) {
    platform::interlocked_exchange(g_in_error_callback, 0);
  }
  return 0;
}

// OLE for the UI thread. The platform layer has no apartment state: there is nothing to set
// up on this system, and nothing the library relies on afterwards.
void initialise_ole_for_thread() {}

void bring_up() {
  QV_GRAPHIC_PARAM param{};
  QV_PrepareGraphicParam(&param);
  param.render_type = 0;
  QV_InitGraphicLib(&param);
  QV_SetFreeTypeEnabled(1);

  QVFS_Init();
  QVUE_InitLoader(0);

  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  register_script_classes(env, QVLRT_GetLuaState(runtime));
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
  QVLRT_ErrorHandle(on_script_error);
}

std::u16string text_or_empty(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace
}  // namespace setup_host

QVSETUP_EXPORT std::int32_t Runs(const char16_t* work_dir, const char16_t* install_dir,
                                 const char16_t* package_path, const char16_t* command_line) {
  using namespace setup_host;
  const std::u16string work = text_or_empty(work_dir);
  initialise_ole_for_thread();
  // The UI package folder is limited like the fixed buffer it was built in; a longer work
  // folder gets no UI rather than a cut path.
  std::optional<std::u16string> ui_folder = platform::path_join(work, u"Xar", platform::max_path);

  InstallManager* manager = InstallManager::GetInstance();
  manager->Init(work, text_or_empty(install_dir), text_or_empty(package_path));
  manager->SetCommandLine(text_or_empty(command_line));

  bring_up();
  if (ui_folder) load_ui_packages(*ui_folder);
  return 0;
}

QVSETUP_EXPORT std::int32_t Set7zResult(std::int32_t result) {
  InstallManager::GetInstance()->Set7zResult(result);
  return 0;
}

QVSETUP_EXPORT std::int32_t ReleaseUI() {
  InstallManager::GetInstance()->WaitForFinishingWorker();
  QVFS_Uninit();
  return 0;
}
