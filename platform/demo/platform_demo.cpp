// Shows the message loop at work: a worker thread reports progress to a hidden window, a timer
// ticks beside it, and the loop ends with the quit code the window chooses.
#include <cstdio>

#include "platform/message_loop.h"
#include "platform/thread.h"

namespace {
constexpr std::uint32_t msg_progress = platform::wm::user + 1;
constexpr std::uint32_t msg_finished = platform::wm::user + 2;
constexpr std::uintptr_t tick_timer = 1;
}  // namespace

int main() {
  int ticks = 0;
  platform::window_handle window =
      platform::create_window([&](platform::window_handle self, std::uint32_t msg, platform::wparam wp,
                                  platform::lparam) -> platform::lresult {
        switch (msg) {
          case msg_progress:
            std::printf("progress %3u%%\n", static_cast<unsigned>(wp));
            break;
          case platform::wm::timer:
            ++ticks;
            break;
          case msg_finished:
            platform::kill_timer(self, tick_timer);
            std::printf("worker finished after %d timer ticks; quitting with code %d\n", ticks,
                        static_cast<int>(wp));
            platform::post_quit_message(static_cast<int>(wp));
            break;
        }
        return 0;
      });
  platform::set_timer(window, tick_timer, 10);
  platform::thread worker([window] {
    for (unsigned p = 0; p <= 100; p += 20) {
      platform::post_message(window, msg_progress, p, 0);
      platform::sleep_ms(40);
    }
    platform::post_message(window, msg_finished, 0, 0);
  });
  int code = platform::run_message_loop();
  worker.join();
  platform::destroy_window(window);
  std::printf("message loop returned %d\n", code);
  return code;
}
