// The exports the installer stub calls: Runs, Set7zResult, ReleaseUI.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "QVFSIO.h"
#include "QVGraphic.h"
#include "QVLuaRuntime.h"
#include "QVSetupUI.h"
#include "QVUE.h"
#include "platform/console.h"
#include "platform/debug_trace.h"
#include "platform/message_loop.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "setup/host/registration.h"
#include "setup/host/ui_packages.h"
#include "setup/install/install_manager.h"

#define QVSETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace setup_host {
namespace {

using qv::install::InstallManager;

std::atomic<std::int32_t> g_in_error_callback{0};
// The last script error, kept for the message when the UI packages fail to load (UI thread).
std::string g_last_script_error;

// Script errors do not stop the setup; each goes to the debug trace and the last one is kept.
// The flag keeps an error raised while one is being handled from re-entering.
int on_script_error(lua_State*, const char16_t* context, const char* message, const char*) {
  if (platform::interlocked_exchange(g_in_error_callback, 1) == 0) {
    std::string text = message ? message : "unknown script error";
    if (context && *context) text = platform::utf16_to_utf8(context) + ": " + text;
    platform::output_debug_string("QVBexmereSetup: script error: " + text + "\n");
    g_last_script_error = std::move(text);
    platform::interlocked_exchange(g_in_error_callback, 0);
  }
  return 0;
}

// The install manager is created by Runs on the UI thread: its hidden window and timer belong
// to the thread that pumps messages. An extraction result that arrives before that is kept
// here and handed over when the manager exists.
std::mutex g_manager_lock;
InstallManager* g_manager = nullptr;
std::optional<std::int32_t> g_early_result;

InstallManager* create_manager_on_ui_thread() {
  InstallManager* manager = InstallManager::GetInstance();
  std::lock_guard<std::mutex> hold(g_manager_lock);
  g_manager = manager;
  if (g_early_result) manager->Set7zResult(*g_early_result);
  g_early_result.reset();
  return manager;
}

// Without its UI the setup cannot go on and nothing else would end the message loop: say why
// (on standard error and in the debug trace) and end the loop with a code of its own.
void report_no_ui(const std::string& why) {
  const std::string text = "QVBexmereSetup: the setup's user interface could not be loaded: " + why + "\n";
  platform::write_std_stream(platform::std_stream::error, text);
  platform::output_debug_string(text);
  platform::post_quit_message(QVSETUP_EXIT_NO_UI);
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

  InstallManager* manager = create_manager_on_ui_thread();
  manager->Init(work, text_or_empty(install_dir), text_or_empty(package_path));
  manager->SetCommandLine(text_or_empty(command_line));

  bring_up();
  if (!ui_folder) {
    report_no_ui("the work folder's path is too long");
  } else {
    g_last_script_error.clear();
    if (load_ui_packages(*ui_folder) != 0) {
      report_no_ui(g_last_script_error.empty() ? std::string("a UI package did not load")
                                               : g_last_script_error);
    }
  }
  return 0;
}

// Any thread: the manager's fields are safe to set from there; before Runs made the manager,
// the result waits for it.
QVSETUP_EXPORT std::int32_t Set7zResult(std::int32_t result) {
  using namespace setup_host;
  std::lock_guard<std::mutex> hold(g_manager_lock);
  if (g_manager) {
    g_manager->Set7zResult(result);
  } else {
    g_early_result = result;
  }
  return 0;
}

QVSETUP_EXPORT std::int32_t ReleaseUI() {
  qv::install::InstallManager::GetInstance()->WaitForFinishingWorker();
  QVFS_Uninit();
  return 0;
}
