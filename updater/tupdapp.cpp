/*
 * Turns engine events into statistics and process exit. A check state of -1 or a download state of
 * 1 or -1 ends the process at once; each install event records a statistic and restarts one thread
 * timer that, install_end_delay_ms later, starts the module if the install state was 1 and then
 * ends the process.
 */
#include "updater/tupdapp.h"

#include "platform/message_loop.h"

namespace qv::updater {

tupdapp::~tupdapp() {
  if (timer_) platform::kill_thread_timer(timer_);
}

void tupdapp::end_process() {
  system_.execution_state_continuous();
  system_.firewall_release();
  system_.exit_process(0);
}

void tupdapp::on_check(int state) {
  if (state == -1) end_process();
}

void tupdapp::on_install(int state) {
  if (state == 0) {
    stats_.track("UpdateStart");
  } else if (state == 1 || state == 2) {
    stats_.track("UpdateEnd");
  } else {
    stats_.track("UpdateFailed");
  }
  install_state_ = state;
  // Killing the previous timer first leaves only the latest install state to act.
  if (timer_) platform::kill_thread_timer(timer_);
  timer_ = platform::set_thread_timer(install_end_delay_ms, [this](std::uintptr_t) { on_install_timer(); });
}

void tupdapp::on_install_timer() {
  platform::kill_thread_timer(timer_);
  timer_ = 0;
  if (install_state_ == 1) system_.create_process(u"", module_);
  end_process();
}

void tupdapp::on_download(int state) {
  if (state == 1 || state == -1) end_process();
}

}  // namespace qv::updater
