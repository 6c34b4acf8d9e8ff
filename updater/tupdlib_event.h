// The receiver of the engine's three event kinds, in this slot order.
#pragma once

namespace qv::updater {

class tupdlib_event {
 public:
  virtual ~tupdlib_event() = default;
  // 0 started, -1 failed (1: the package download follows).
  virtual void on_check(int state) = 0;
  // 0 started, 1 silent install finished, 2 manual install finished, -1 failed.
  virtual void on_install(int state) = 0;
  // 0 started, 1 finished, -1 failed.
  virtual void on_download(int state) = 0;
};

}  // namespace qv::updater
