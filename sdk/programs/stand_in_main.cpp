// One stand-in program: records its start and ends at once. QV_STAND_IN_NAME is its Windows
// file name. The client (QVBexmere.exe) stays up with -stay until asked to close, and with
// -script:<file> hosts the script runtime and the account module instead (script_mode.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/message_loop.h"
#include "platform/window_directory.h"
#include "sdk/programs/launch_record.h"
#ifdef QV_STAND_IN_HOSTS_SCRIPTS
#include "sdk/programs/script_mode.h"
#endif

int main(int argc, char** argv) {
#ifdef QV_STAND_IN_HOSTS_SCRIPTS
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-script:", 8) != 0) continue;
    std::uint32_t timeout_ms = sdk_programs::kScriptDefaultTimeoutMs;
    for (int j = 1; j < argc; ++j) {
      if (std::strncmp(argv[j], "-timeout:", 9) != 0) continue;
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[j] + 9, &end, 10);
      if (end == argv[j] + 9 || *end != '\0' || value == 0 || value > 24ul * 3600 * 1000)
        return sdk_programs::kScriptBadArguments;
      timeout_ms = static_cast<std::uint32_t>(value);
    }
    return sdk_programs::run_script_mode(argv[i] + 8, timeout_ms);
  }
#endif
  sdk_programs::record_launch(QV_STAND_IN_NAME, argc, argv);
  bool stay = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-stay") == 0) stay = true;
  }
  if (!stay) return 0;
  // The client's main window, published so that other programs (the updater) find it by class
  // and title and can ask it to close.
  platform::window_options options{u"QVUEFrameHostWnd", u"TovrinBexmere"};
  platform::window_handle window = platform::create_window(
      [](platform::window_handle self, std::uint32_t msg, platform::wparam,
         platform::lparam) -> platform::lresult {
        if (msg == platform::wm::close) {
          platform::destroy_window(self);
          platform::post_quit_message(0);
        }
        return 0;
      },
      options);
  platform::published_window published(window, options.class_name, options.title);
  return platform::run_message_loop();
}
