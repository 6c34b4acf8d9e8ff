/*
 * Checks the script host against data files under QV_SCRIPT_HOST_TESTDATA, each in a fresh
 * test_prefix. A passing file reports its three tests clean, and a mixed file gives each failing
 * test exactly one failure carrying its place or message. Files that fail to compile or do not
 * exist come back as load errors.
 */
#include "tests/script_host/script_host.h"

#include <gtest/gtest.h>

#include "tests/support/test_prefix.h"

namespace {

std::string data(const char* name) { return std::string(QV_SCRIPT_HOST_TESTDATA) + "/" + name; }

TEST(ScriptHost, PassingFileReportsEveryTest) {
  qv_test::test_prefix prefix;
  const qv_test::lua_file_result r = qv_test::run_lua_tests(data("passing.lua"));
  EXPECT_EQ(r.load_error, "");
  ASSERT_EQ(r.tests.size(), 3u);
  // The streamed message is built only when the check fails, so front() is never read on an empty
  // list.
  for (const auto& t : r.tests) EXPECT_TRUE(t.failures.empty()) << t.name << ": " << t.failures.front();
  qv_test::expect_lua_tests_pass(data("passing.lua"));
}

TEST(ScriptHost, FailuresCarryTheirPlaceAndTheHostGoesOn) {
  qv_test::test_prefix prefix;
  const qv_test::lua_file_result r = qv_test::run_lua_tests(data("failing.lua"));
  EXPECT_EQ(r.load_error, "");
  ASSERT_EQ(r.tests.size(), 4u) << "test_ functions only, earlier files' tests forgotten";
  struct row {
    const char* name;
    const char* failure_part;  // null: passes
  } rows[] = {
      {"test_a_check_fails", "failing.lua:2: one is not two"},
      {"test_b_values_differ", "strings: got \"abc\", expected \"abd\""},
      {"test_c_script_error", "attempt to index"},
      {"test_d_passes", nullptr},
  };
  // The rows are in name order because run_lua_tests_in sorts the tests.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.tests[i].name, rows[i].name);
    if (!rows[i].failure_part) {
      EXPECT_TRUE(r.tests[i].failures.empty());
      continue;
    }
    ASSERT_EQ(r.tests[i].failures.size(), 1u) << rows[i].name;
    // A substring match, since the full text also holds paths and tracebacks.
    EXPECT_NE(r.tests[i].failures[0].find(rows[i].failure_part), std::string::npos) << r.tests[i].failures[0];
  }
}

TEST(ScriptHost, FilesThatDoNotLoadAreReported) {
  qv_test::test_prefix prefix;
  EXPECT_NE(qv_test::run_lua_tests(data("syntax.lua")).load_error, "");
  EXPECT_NE(qv_test::run_lua_tests(data("missing.lua")).load_error, "");
}

}  // namespace
