// Top-level windows that other processes can find by class and title and ask to close
// (FindWindowA + PostMessage(WM_CLOSE)). A window joins by being published; each published
// window has a small request channel in the runtime folder, watched by its owner's message
// loop, and a close request arrives there as wm::close posted to the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/message_loop.h"

namespace platform {

// Publishes `window` (owned by the calling thread, whose loop then serves its requests) under
// its class and title until the object goes away.
class published_window {
 public:
  published_window(window_handle window, std::u16string_view class_name, std::u16string_view title);
  ~published_window();
  published_window(const published_window&) = delete;
  published_window& operator=(const published_window&) = delete;
  bool published() const { return fd_ >= 0; }

 private:
  window_handle window_ = 0;
  int fd_ = -1;
  io_watch_id watch_ = 0;
  std::string base_;  // <runtime>/windows/<pid>.<n>
};

// Posts wm::close to the first published window of this class and title in any process of the
// prefix. False (last error 1400) when there is none.
bool post_close_to_window(std::u16string_view class_name, std::u16string_view title);

}  // namespace platform
