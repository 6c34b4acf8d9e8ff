// The application object: receives the engine's events, reports installations to statistics
// and ends the process when the work is over.
#pragma once

#include <cstdint>
#include <string>

#include "updater/stat_data.h"
#include "updater/system.h"
#include "updater/tupdlib_event.h"

namespace qv::updater {

inline constexpr std::uint32_t install_end_delay_ms = 6000;

class tupdapp : public tupdlib_event {
 public:
  tupdapp(updater_system& system, stat_data& stats, std::u16string module)
      : system_(system), stats_(stats), module_(std::move(module)) {}
  ~tupdapp() override;

  void on_check(int state) override;
  void on_install(int state) override;
  void on_download(int state) override;

  int last_install_state() const { return install_state_; }
  // SetThreadExecutionState(ES_CONTINUOUS), release the firewall objects, terminate with 0.
  void end_process();

 private:
  void on_install_timer();

  updater_system& system_;
  stat_data& stats_;
  std::u16string module_;
  int install_state_ = 0;
  std::uintptr_t timer_ = 0;
};

}  // namespace qv::updater
