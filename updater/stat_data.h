// The updater's statistics: initialised once at entry when "local_stat.xml" lies beside the
// running program, then one click record per installation event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/system.h"

namespace qv::updater {

inline constexpr std::string_view stat_app_key = "c3RhdGFwcGtleTAwMQ==";
inline constexpr std::string_view stat_product = "qv_pathnet";

class stat_data {
 public:
  explicit stat_data(updater_system& system) : system_(system) {}

  // argv0: the program as it was started (its file version is reported).
  // Returns QVSTAT4_InitParam's result, or 0 when statistics stay off.
  int initialise(std::u16string_view argv0);
  void track(const char* event_name);
  bool enabled() const { return enabled_; }

 private:
  const std::string& peer_id();

  updater_system& system_;
  std::uint32_t handle_ = 0;
  bool enabled_ = false;
  std::string peer_id_;
};

}  // namespace qv::updater
