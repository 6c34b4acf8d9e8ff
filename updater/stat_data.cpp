/*
 * Sets up the statistics library from files beside the running program and records click events
 * through the handle it returns. initialise must run before track has any effect: enabled_ stays
 * false until then, and track does nothing while it is false. The peer id is fetched from the
 * system once and then cached.
 */
#include "updater/stat_data.h"

#include "platform/path.h"
#include "platform/text.h"
#include "qvstat4.h"

namespace qv::updater {

const std::string& stat_data::peer_id() {
  // An empty result is asked for again on the next call, because empty is also the not-yet-fetched
  // state.
  if (peer_id_.empty()) peer_id_ = system_.statistics_peer_id();
  return peer_id_;
}

int stat_data::initialise(std::u16string_view argv0) {
  const std::u16string folder =
      platform::path_add_trailing_separator(platform::path_folder(system_.module_file_name()));
  const std::u16string local = folder + u"local_stat.xml";
  const std::u16string storage = folder + u"storage_stat.xml";
  // Without local_stat.xml, statistics stay off and 0 is returned without the library being
  // called.
  if (!system_.file_exists(local)) return 0;
  const std::string id = peer_id();
  QVSTAT4_PARAM param;
  QVSTAT4_PrepareParam(&param);
  const std::string version = platform::utf16_to_utf8(system_.file_version(argv0));
  const std::string channel = platform::wide_to_multibyte(platform::cp_acp, system_.install_channel());
  const std::string key(stat_app_key), product(stat_product);
  // param holds raw pointers into these local strings, so they must stay alive until
  // QVSTAT4_InitParam returns.
  param.app_key = key.c_str();
  param.product = product.c_str();
  param.version = version.c_str();
  param.channel = channel.c_str();
  param.peer_id = id.c_str();
  param.flag = 1;
  param.local_stat = local.c_str();
  param.storage_stat = storage.c_str();
  int result = QVSTAT4_InitParam(&param, &handle_);
  // Tracking is switched on whatever QVSTAT4_InitParam returned.
  enabled_ = true;
  return result;
}

void stat_data::track(const char* event_name) {
  if (enabled_) QVSTAT4_TrackClick(event_name, handle_);
}

}  // namespace qv::updater
