#include "setup/scriptlib/version_compare.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

TEST(VersionCompare, Table) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    std::optional<int> expected;
  } cases[] = {
      {u"1.2.3.4", u"1.2.3.10", -1},
      {u"1.2.3", u"1.2.3.0", std::nullopt},
      {u"2-0-0-0", u"2.0.0.0", 0},
      {u"1.2.3.4", u"1.2.3.4", 0},
      {u"2.0.0.0", u"1.9.9.9", 1},
      {u"", u"1.0.0.0", std::nullopt},
      {u"1.0.0.0", u"", std::nullopt},
      {u"1.0.0.0abc", u"1.0.0.0", 0},           // text after the fourth number is ignored
      {u"1..2.3.4", u"1.2.3.4", std::nullopt},  // a separator is exactly one character
      {u"1. 2.3.4", u"1.2.3.4", 0},             // a number may have white space before it
      {u"65536.0.0.0", u"0.0.0.0", 0},          // 16-bit numbers wrap like %hu
      {u"65535.0.0.0", u"1.0.0.0", 1},
      {u"1\u00b72\u00b73\u00b74", u"1.2.3.4", 0},  // any character separates
      {u"a.b.c.d", u"1.2.3.4", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::scriptlib::compare_version_texts(c.a, c.b), c.expected)
        << platform::utf16_to_utf8(c.a) << " vs " << platform::utf16_to_utf8(c.b);
}

}  // namespace
