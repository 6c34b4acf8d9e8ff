/*
 * Linear searches over the entry vector; get, has and set each act on the first exact match.
 */
#include "common/net/http_header_list.h"

namespace qv::win32::net {

const std::string& http_header_list::get(std::string_view name) const {
  // A static empty string lets get return a reference that outlives the call when nothing matches.
  static const std::string none;
  for (const auto& e : entries_) {
    if (e.first == name) return e.second;
  }
  return none;
}

bool http_header_list::has(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.first == name) return true;
  }
  return false;
}

void http_header_list::set(std::string_view name, std::string_view value) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != name) continue;
    if (value.empty()) {
      // Returning right after erase keeps the invalidated iterator from being used.
      entries_.erase(it);
    } else {
      it->second.assign(value);
    }
    return;
  }
  entries_.emplace_back(std::string(name), std::string(value));
}

}  // namespace qv::win32::net
