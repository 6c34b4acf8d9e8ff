// Whether this machine updates: the version ranges a description serves, the staged roll-out
// by peer id, and whether the offered version is newer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

// The fields of an update description, as read from its root element.
struct update_description {
  std::u16string version;                    // root attribute "version": offered version
  std::u16string update_type;                // root attribute "update_type"
  std::u16string update_date;                // root attribute, read and not used
  std::u16string update_date_descripe_attr;  // root attribute, read and not used
  std::u16string update_version;             // child text: version ranges
  std::u16string update_date_descripe;       // child text: description
  std::u16string update_url;                 // child text: package URL
  std::u16string update_peerid_range;        // child text: roll-out digits
  std::u16string update_sha256;              // child text: expected package digest, optional
  bool update_sha256_given = false;          // the child is there: the digest must then be valid
};

struct rollout_result {
  bool allowed = false;
  std::vector<std::string> diagnostics;  // UTF-8 lines, formatted for the debug trace
};

// The roll-out rule for a matching range. peer_id null or empty: no peer id.
rollout_result apply_rollout(const std::string* peer_id, std::u16string_view digits);

struct update_decision {
  bool required_fields = false;  // "version", "update_version" and "update_url" all non-empty
  bool allowed = false;
  std::u16string new_version;  // the offered version when allowed
  std::vector<std::string> diagnostics;
};

update_decision decide_update(const update_description& description, std::u16string_view current_version,
                              const std::string* peer_id);

// Verdicts of the check-only operation.
inline constexpr int verdict_none = 0;
inline constexpr int verdict_auto = 1;
inline constexpr int verdict_manual = 2;

// "manual" → 2 / 0, "auto" → 1 / 0 by whether the update is allowed. Another type gives 1 when
// allowed and 0 when not: answering "allowed" for a refused update would send a caller after a
// package this machine must not install.
int check_verdict(const update_decision& decision, std::u16string_view update_type);

}  // namespace qv::updater
