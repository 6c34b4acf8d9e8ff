/*
 * Table tests for the roll-out rule and the update decision, built on two 16-character peer ids
 * with known digit sums. Roll-out rows check the final diagnostic by prefix, and decision rows
 * walk each early return of decide_update. Verdict rows feed decide_update's output through
 * check_verdict.
 */
#include "updater/decision.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace qv::updater {
namespace {

// Digit sum 5 mod 10: fifteen '0' and one '5' → sum 5.
const std::string id_sum5 =
    "000000000000000"
    "5";
// Letters count with their code: 'A' adds 17, 'Q' adds 33 → 17 + 33 + 14*0 = 50 → digit 0.
const std::string id_letters = "A00000000000000Q";

// Each row's last diagnostic must begin with last_line_start; rfind from position 0 can only match
// at the start.
TEST(UpdaterRollout, RuleTable) {
  struct row {
    const std::string* peer_id;
    const char16_t* digits;
    bool allowed;
    const char* last_line_start;
  };
  // Fifteen characters: with digits present this allows by the length rule, but with empty digits
  // the empty-range refusal wins because it is tested first.
  const std::string id15 = "123456789012345";
  const std::string empty;
  // "0123" holds no '5', so id_sum5 is refused. "x5y" shows that only the presence of the digit
  // character counts.
  const row rows[] = {
      {&id_sum5, u"5", true,
       "Update_Range PEERID(0000000000000005)模比较：nSum = 5,nMod(nSum%10) = 5,findChar = 5 findChar在"},
      {&id_sum5, u"0123", false,
       "Update_Range PEERID(0000000000000005)模比较：nSum = 5,nMod(nSum%10) = 5,findChar = 5 findChar不在"},
      {&id_sum5, u"x5y", true, "Update_Range PEERID("},  // other characters do not matter
      {&id_letters, u"0", true, "Update_Range PEERID(A00000000000000Q)模比较：nSum = 50,nMod(nSum%10) = 0,"},
      {&id15, u"0123", true, "Update_Range PEERID错误：peerid = 123456789012345,（PeerId不为16位）默认升级"},
      {&id15, u"", false, "Update_Range update_peerid_range为空，默认不升级"},
      {nullptr, u"", false, "Update_Range update_peerid_range为空，默认不升级"},
      {nullptr, u"7", true, "Update_Range 自身peerid为空，默认升级"},
      {&empty, u"7", true, "Update_Range 自身peerid为空，默认升级"},
      {&id_sum5, u"", false, "Update_Range update_peerid_range为空，默认不升级"},
  };
  for (const auto& r : rows) {
    auto result = apply_rollout(r.peer_id, r.digits);
    SCOPED_TRACE(r.last_line_start);
    EXPECT_EQ(result.allowed, r.allowed);
    ASSERT_FALSE(result.diagnostics.empty());
    EXPECT_EQ(result.diagnostics.back().rfind(r.last_line_start, 0), 0u) << result.diagnostics.back();
    // Non-empty digits: the first line echoing them is expected only in that case.
    if (*r.digits) {
      EXPECT_EQ(result.diagnostics.front(), "Update_Range这里是update.xml配置的update_peerid_range::" +
                                                platform::utf16_to_utf8(r.digits));
    }
  }
}

TEST(UpdaterRollout, FullDiagnosticLines) {
  auto yes = apply_rollout(&id_sum5, u"5");
  EXPECT_EQ(yes.diagnostics.back(),
            "Update_Range PEERID(0000000000000005)模比较：nSum = 5,nMod(nSum%10) = 5,findChar = 5 "
            "findChar在update_peerid_range(5)更新范围之内，允许升级\n");
  auto no = apply_rollout(&id_sum5, u"0123");
  EXPECT_EQ(no.diagnostics.back(),
            "Update_Range PEERID(0000000000000005)模比较：nSum = 5,nMod(nSum%10) = 5,findChar = 5 "
            "findChar不在update_peerid_range(0123)更新范围之内，不允许升级\n");
}

// The URL is always filled, so in the tables required_fields turns only on version and ranges,
// except for the no_url row.
update_description description(const char16_t* version, const char16_t* ranges, const char16_t* digits,
                               const char16_t* type = u"auto") {
  update_description d;
  d.version = version;
  d.update_type = type;
  d.update_version = ranges;
  d.update_url = u"http://127.0.0.1/p.exe";
  d.update_peerid_range = digits;
  return d;
}

TEST(UpdaterDecision, Table) {
  struct row {
    update_description d;
    const char16_t* current;
    const std::string* peer_id;
    bool required;
    bool allowed;
  };
  update_description no_url = description(u"2.0.0.0", u"1.0.0.0-1.9.9.9", u"5");
  no_url.update_url.clear();
  const row rows[] = {
      {description(u"2.0.0.0", u"1.0.0.0-1.9.9.9|2.0.0.5", u"5"), u"1.5.0.0", &id_sum5, true, true},
      {description(u"2.1.0.0", u"1.0.0.0-1.9.9.9|2.0.0.5", u"5"), u"2.0.0.5", &id_sum5, true, true},
      {description(u"2.1.0.0", u"1.0.0.0-1.9.9.9|2.0.0.5", u"5"), u"2.0.0.4", &id_sum5, true, false},
      {description(u"2.0.0.0", u"1.0.0.0-1.9.9.9", u"0123"), u"1.5.0.0", &id_sum5, true, false},
      // First match decides: the second entry also matches but is not consulted.
      {description(u"2.0.0.0", u"1.0.0.0-1.9.9.9|1.5.0.0", u"0123"), u"1.5.0.0", &id_sum5, true, false},
      // Equal offered version is no update.
      {description(u"1.5.0.0", u"1.0.0.0-1.9.9.9", u"5"), u"1.5.0.0", &id_sum5, true, false},
      // Older offered version neither.
      {description(u"1.4.0.0", u"1.0.0.0-1.9.9.9", u"5"), u"1.5.0.0", &id_sum5, true, false},
      // Unparseable offered version: the compare fails.
      {description(u"2.0.0", u"1.0.0.0-1.9.9.9", u"5"), u"1.5.0.0", &id_sum5, true, false},
      // Download mode: no peer id.
      {description(u"2.0.0.0", u"1.0.0.0-1.9.9.9", u""), u"1.5.0.0", nullptr, true, false},
      {description(u"2.0.0.0", u"1.0.0.0-1.9.9.9", u"9"), u"1.5.0.0", nullptr, true, true},
      // Missing required fields.
      {description(u"", u"1.0.0.0-1.9.9.9", u"5"), u"1.5.0.0", &id_sum5, false, false},
      {description(u"2.0.0.0", u"", u"5"), u"1.5.0.0", &id_sum5, false, false},
      {no_url, u"1.5.0.0", &id_sum5, false, false},
  };
  // Failures name rows by their index.
  int i = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(i++);
    auto d = decide_update(r.d, r.current, r.peer_id);
    EXPECT_EQ(d.required_fields, r.required);
    EXPECT_EQ(d.allowed, r.allowed);
    // new_version is filled only when allowed and stays empty otherwise.
    EXPECT_EQ(d.new_version, r.allowed ? r.d.version : u"");
  }
}

// Digits "5" allow id_sum5 and "0" refuse it. "Auto" and "" fall to verdict_auto because only the
// exact "manual" maps to manual.
TEST(UpdaterDecision, CheckOnlyVerdicts) {
  struct row {
    const char16_t* type;
    const char16_t* digits;
    int verdict;
  };
  const row rows[] = {
      {u"manual", u"5", verdict_manual}, {u"manual", u"0", verdict_none}, {u"auto", u"5", verdict_auto},
      {u"auto", u"0", verdict_none},     {u"Auto", u"5", verdict_auto},   {u"", u"5", verdict_auto},
      {u"other", u"0", verdict_none},  // refused stays refused whatever the type says
  };
  for (const auto& r : rows) {
    auto d = description(u"2.0.0.0", u"1.0.0.0-1.9.9.9", r.digits, r.type);
    auto decision = decide_update(d, u"1.5.0.0", &id_sum5);
    EXPECT_EQ(check_verdict(decision, d.update_type), r.verdict) << platform::utf16_to_utf8(r.type);
  }
}

}  // namespace
}  // namespace qv::updater
