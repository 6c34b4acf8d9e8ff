/*
 * Tests the text conversions: UTF-8 and UTF-16 round trips, U+FFFD for malformed input in both
 * directions, numbered code pages, and ASCII-only case-insensitive comparison and search. Each
 * test calls the converters directly and compares the result with literal byte strings or wide
 * strings.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>

namespace platform {
namespace {

TEST(Utf, RoundTripsAllPlanes) {
  // The samples cover the empty string, ASCII, CJK text, a character outside the Basic
  // Multilingual Plane (a surrogate pair in UTF-16) and three-byte code points, so encoded lengths
  // of one to four bytes are all exercised.
  const std::u16string samples[] = {u"", u"ascii", u"启动TovrinBexmere", u"\U0001F600 smile",
                                    u"\u00e9\u0800\uffff"};
  for (const auto& s : samples) {
    EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(s)), s);
  }
  // Checks the bytes and not only the round trip: a surrogate pair must become one four-byte
  // sequence.
  EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

struct bad_utf8_case {
  const char* name;
  std::string bytes;
  std::u16string expected;
};

TEST(Utf, InvalidUtf8IsReplaced) {
  // Each malformed sequence yields one U+FFFD and decoding resumes at the next byte, so valid
  // neighbours such as 'z' and '!' survive.
  const bad_utf8_case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},       {"truncated three-byte", "a\xE4\xB8", u"a\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},          {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"}, {"invalid lead", "\xFF!", u"\uFFFD!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.bytes), c.expected) << c.name;
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  std::u16string lone_high = u"x";
  lone_high.push_back(0xD800);
  std::u16string lone_low(1, static_cast<char16_t>(0xDC00));
  // An unpaired surrogate is written as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(utf16_to_utf8(lone_high), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(lone_low), "\xEF\xBF\xBD");
}

TEST(Utf, RandomBytesNeverCrashAndAlwaysGiveValidUtf16) {
  // A fixed seed keeps the 2000 random strings of 0 to 63 bytes the same on every run, so a
  // failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 64, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    std::u16string w = utf8_to_utf16(s);
    // Re-encoding and decoding again is stable: everything invalid was already replaced.
    EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(w)), w);
  }
}

TEST(CodePage, Gbk936KnownString) {
  // "启动" in code page 936.
  const std::string gbk = "\xC6\xF4\xB6\xAF";
  EXPECT_EQ(multibyte_to_wide(cp_gbk, gbk), u"启动");
  EXPECT_EQ(wide_to_multibyte(cp_gbk, u"启动"), gbk);
}

TEST(CodePage, Utf8And1252AndUnknown) {
  EXPECT_EQ(multibyte_to_wide(cp_utf8, "\xE5\x90\xAF"), u"启");
  EXPECT_EQ(multibyte_to_wide(1252, "caf\xE9"), u"café");
  // Code page 1252 has a byte for é but none for 启, which becomes '?'.
  EXPECT_EQ(wide_to_multibyte(1252, u"café 启"), "caf\xE9 ?");
  // ok starts true, so the check below proves the call itself reported the unknown code page.
  bool ok = true;
  EXPECT_TRUE(multibyte_to_wide(12345, "x", &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(CodePage, InvalidGbkBytesAreReplacedNotFatal) {
  std::u16string w = multibyte_to_wide(cp_gbk, std::string("A\xFF\xFF"
                                                           "B"));
  EXPECT_EQ(w.front(), u'A');
  EXPECT_EQ(w.back(), u'B');
  EXPECT_NE(w.find(u'\uFFFD'), std::u16string::npos);
}

TEST(CodePage, AnsiRoundTrip) {
  const std::u16string text = u"Setup 1.0";
  EXPECT_EQ(multibyte_to_wide(cp_acp, wide_to_multibyte(cp_acp, text)), text);
  EXPECT_TRUE(is_code_page_supported(ansi_code_page()));
}

TEST(AsciiCase, CompareAndFind) {
  EXPECT_TRUE(ascii_iequals(std::string_view("HKEY_Local_Machine"), std::string_view("hkey_local_machine")));
  EXPECT_FALSE(ascii_iequals(std::string_view("abc"), std::string_view("abd")));
  EXPECT_TRUE(ascii_iequals(std::u16string_view(u"QVBexmere.EXE"), std::u16string_view(u"qvbexmere.exe")));
  // Only ASCII letters fold: É and é differ.
  EXPECT_FALSE(ascii_iequals(std::u16string_view(u"É"), std::u16string_view(u"é")));
  // Folding decides this result: raw bytes would put 'B' (0x42) before 'a' (0x61), while folded
  // 'a' comes before 'b'.
  EXPECT_LT(ascii_icompare(std::string_view("a"), std::string_view("B")), 0);
  EXPECT_EQ(ascii_ifind(std::string_view("setup /S now"), std::string_view("/s")), 6u);
  EXPECT_EQ(ascii_ifind(std::u16string_view(u"abc"), std::u16string_view(u"ABCD")),
            std::u16string_view::npos);
  // The search starts at index 2, so the 'X' at index 1 is skipped and the 'x' at index 3 is
  // found.
  EXPECT_EQ(ascii_ifind(std::string_view("aXbxc"), std::string_view("X"), 2), 3u);
}

}  // namespace
}  // namespace platform
