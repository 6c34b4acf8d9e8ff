// One stand-in program: records its start and ends at once. QV_STAND_IN_NAME is its Windows
// file name. The client (QVBexmere.exe) stays up with -stay until asked to close.
#include <cstring>

#include "platform/message_loop.h"
#include "platform/window_directory.h"
#include "sdk/programs/launch_record.h"

int main(int argc, char** argv) {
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
