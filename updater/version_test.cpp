/*
 * Table-driven tests pin down how version texts are read and compared. They cover which texts
 * parse, including ones that would wrap if read as 16-bit numbers, and the comparison order. They
 * also check when the thread's last error is set, how file version dwords become text, and how
 * range lists split at bars and dashes. The final test matches current versions against range
 * lists, including entries that fail to parse.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace qv::updater {
namespace {

TEST(UpdaterVersion, ParsesFourNumbersWithAnySeparator) {
  struct row {
    const char16_t* text;
    std::optional<version_numbers> expected;
  };
  // The rows also cover blanks before a number, a trailing suffix and the 65535 limit, next to
  // inputs that must yield nullopt.
  const row rows[] = {
      {u"1.2.3.4", version_numbers{1, 2, 3, 4}},
      {u"1,2,3,4", version_numbers{1, 2, 3, 4}},
      {u"1.2.3.4-x", version_numbers{1, 2, 3, 4}},  // text after the fourth number ignored
      {u"1.2.0.0-x", version_numbers{1, 2, 0, 0}},
      {u" 1. 2.3.4", version_numbers{1, 2, 3, 4}},
      {u"65535.0.0.1", version_numbers{65535, 0, 0, 1}},
      {u"1.2.0", std::nullopt},  // three numbers never parse
      {u"1.2.3.", std::nullopt},
      {u"1..2.3.4", std::nullopt},
      {u"", std::nullopt},
      {u"a.b.c.d", std::nullopt},
      {u"65536.0.0.0", std::nullopt},  // would wrap to 0.0.0.0
      {u"1.-1.0.0", std::nullopt},     // would wrap to 1.65535.0.0
  };
  for (const auto& r : rows) EXPECT_EQ(parse_version(r.text), r.expected) << platform::utf16_to_utf8(r.text);
}

TEST(UpdaterVersion, CompareNumberByNumber) {
  struct row {
    const char16_t* a;
    const char16_t* b;
    std::optional<int> expected;
  };
  const row rows[] = {
      {u"1.0.0.0", u"1.0.0.0", 0},  {u"1.0.0.0", u"1.0.0.1", -1},         {u"2.0.0.0", u"1.9.9.9", 1},
      {u"1.10.0.0", u"1.9.0.0", 1}, {u"1.2.0", u"1.2.0.0", std::nullopt}, {u"x", u"1.0.0.0", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(compare_versions(r.a, r.b), r.expected);
}

TEST(UpdaterVersion, EmptyCompareSetsLastError) {
  // Reset before each call so the assertion sees only what that one compare set.
  platform::set_last_error(0);
  EXPECT_FALSE(compare_versions(u"", u"1.0.0.0").has_value());
  EXPECT_EQ(platform::get_last_error(), 20100001u);
  platform::set_last_error(0);
  EXPECT_FALSE(compare_versions(u"1.0.0.0", u"").has_value());
  EXPECT_EQ(platform::get_last_error(), 20100001u);
  platform::set_last_error(0);
  // A non-empty text that fails to parse returns nullopt but must leave the last error at 0.
  EXPECT_FALSE(compare_versions(u"1.0", u"1.0.0.0").has_value());
  EXPECT_EQ(platform::get_last_error(), 0u);
}

TEST(UpdaterVersion, FileVersionText) {
  EXPECT_EQ(format_file_version(0x00010002, 0x00030004), u"1.2.3.4");
  // Both halves of each dword are read as unsigned 16-bit values, so 0xFFFF in either half prints
  // as 65535.
  EXPECT_EQ(format_file_version(0xFFFF0000, 0x0000FFFF), u"65535.0.0.65535");
}

TEST(UpdaterVersion, RangesSplitAtBarAndFirstDash) {
  auto r = parse_version_ranges(u"1.0.0.0-1.9.9.9|2.0.0.5");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].low, u"1.0.0.0");
  EXPECT_EQ(r[0].high, u"1.9.9.9");
  EXPECT_EQ(r[1].low, u"2.0.0.5");
  EXPECT_EQ(r[1].high, u"2.0.0.5");
  // A second dash stays inside high instead of starting another entry.
  r = parse_version_ranges(u"1.0.0.0-1.2.0.0-x");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].high, u"1.2.0.0-x");
}

TEST(UpdaterVersion, MatchingRange) {
  struct row {
    const char16_t* ranges;
    const char16_t* current;
    std::optional<std::size_t> expected;
  };
  // Range ends are inclusive; "bad" is skipped, so the second entry matches at index 1. An empty
  // list text becomes one empty entry, which never matches.
  const row rows[] = {
      {u"1.0.0.0-1.9.9.9|2.0.0.5", u"1.5.0.0", 0},
      {u"1.0.0.0-1.9.9.9|2.0.0.5", u"2.0.0.5", 1},
      {u"1.0.0.0-1.9.9.9|2.0.0.5", u"2.0.0.4", std::nullopt},
      {u"1.0.0.0-1.9.9.9|2.0.0.5", u"1.0.0.0", 0},
      {u"1.0.0.0-1.9.9.9|2.0.0.5", u"1.9.9.9", 0},
      {u"1.0.0.0-1.2.0.0-x", u"1.2.0.0", 0},  // high reads as 1.2.0.0
      {u"1.0.0.0-1.2.0.0-x", u"1.2.0.1", std::nullopt},
      {u"1.0.0-1.9.9.9", u"1.5.0.0", std::nullopt},  // three numbers: compare fails
      {u"1.5.0.0", u"1.5.0", std::nullopt},          // unparseable current version
      {u"bad|1.0.0.0-3.0.0.0", u"2.0.0.0", 1},
      {u"", u"1.0.0.0", std::nullopt},
  };
  for (const auto& r : rows) {
    // Each row is split first, so these cases run through both the splitting and the matching.
    EXPECT_EQ(find_matching_range(r.current, parse_version_ranges(r.ranges)), r.expected)
        << platform::utf16_to_utf8(r.ranges) << " / " << platform::utf16_to_utf8(r.current);
  }
}

}  // namespace
}  // namespace qv::updater
