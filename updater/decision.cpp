/*
 * Decides whether this machine takes an offered update. decide_update checks the required fields,
 * finds the range holding the current version, applies the peer-id roll-out through apply_rollout,
 * then requires the offered version to be strictly newer. The roll-out's diagnostics come back
 * with the decision, and check_verdict reduces a decision to a check-only verdict.
 */
#include "updater/decision.h"

#include "platform/text.h"
#include "updater/version.h"

namespace qv::updater {

rollout_result apply_rollout(const std::string* peer_id, std::u16string_view digits) {
  rollout_result r;
  const std::string digits8 = platform::utf16_to_utf8(digits);
  // The echo of the configured digits comes first, and only when there are digits.
  if (!digits.empty()) {
    r.diagnostics.push_back("Update_Range这里是update.xml配置的update_peerid_range::" + digits8);
  }
  const bool no_peer_id = peer_id == nullptr || peer_id->empty();
  // Empty digits refuse whatever the peer id; a missing peer id allows only when digits are
  // present.
  if (no_peer_id || digits.empty()) {
    if (digits.empty()) {
      r.diagnostics.push_back("Update_Range update_peerid_range为空，默认不升级");
      r.allowed = false;
    } else {
      r.diagnostics.push_back("Update_Range 自身peerid为空，默认升级");
      r.allowed = true;
    }
    return r;
  }
  // A peer id of any length other than 16 allows without the modulo test.
  if (peer_id->size() != 16) {
    r.diagnostics.push_back("Update_Range PEERID错误：peerid = " + *peer_id + ",（PeerId不为16位）默认升级");
    r.allowed = true;
    return r;
  }
  int sum = 0;
  // Each byte adds its code minus '0': '5' adds 5 and 'A' adds 17. Fifteen '0' and one '5' sum to
  // 5, so the digit is 5 and the update is allowed only if the digits contain '5'.
  for (char c : *peer_id) sum += static_cast<unsigned char>(c) - 48;
  const int digit = sum % 10;
  const char16_t find_char = static_cast<char16_t>(u'0' + digit);
  r.allowed = digits.find(find_char) != std::u16string_view::npos;
  std::string line = "Update_Range PEERID(" + *peer_id + ")模比较：nSum = " + std::to_string(sum) +
                     ",nMod(nSum%10) = " + std::to_string(digit) +
                     ",findChar = " + std::string(1, static_cast<char>('0' + digit)) + " findChar" +
                     (r.allowed ? "在" : "不在") + "update_peerid_range(" + digits8 + ")更新范围之内，" +
                     (r.allowed ? "允许升级" : "不允许升级") + "\n";
  r.diagnostics.push_back(std::move(line));
  return r;
}

update_decision decide_update(const update_description& d, std::u16string_view current_version,
                              const std::string* peer_id) {
  update_decision out;
  // Returns with required_fields false, nothing allowed and no diagnostics.
  if (d.update_version.empty() || d.version.empty() || d.update_url.empty()) return out;
  out.required_fields = true;
  auto ranges = parse_version_ranges(d.update_version);
  // The first matching entry decides; a later one is not consulted even after a refusal.
  if (!find_matching_range(current_version, ranges)) return out;
  rollout_result rollout = apply_rollout(peer_id, d.update_peerid_range);
  out.diagnostics = std::move(rollout.diagnostics);
  if (!rollout.allowed) return out;
  auto newer = compare_versions(current_version, d.version);
  // nullopt, when a version cannot be compared, counts as not newer; equal versions give 0 and are
  // refused too.
  if (newer && *newer < 0) {
    out.allowed = true;
    out.new_version = d.version;
  }
  return out;
}

int check_verdict(const update_decision& decision, std::u16string_view update_type) {
  if (!decision.allowed) return verdict_none;
  // Only the exact, case-sensitive "manual" is manual; any other type, empty included, gives
  // verdict_auto.
  if (update_type == u"manual") return verdict_manual;
  return verdict_auto;
}

}  // namespace qv::updater
