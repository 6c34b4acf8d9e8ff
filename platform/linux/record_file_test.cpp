/*
 * Checks that escaping round-trips and that text left by earlier writers reads back. Also checks
 * that a whole-file rewrite replaces the old records and that four threads appending at once leave
 * 100 complete lines. Each file test works in a fresh test_prefix folder.
 */
#include "platform/internal/record_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_prefix.h"

namespace platform::detail {
namespace {

TEST(RecordFile, FieldsComeBackAsTheyWent) {
  const struct {
    std::u16string field;
    std::string stored;
  } rows[] = {
      {u"C:\\Program Files\\Prod\\a.exe", "C:\\Program Files\\Prod\\a.exe"},
      {u"", ""},
      {u"tab\there", "tab%09here"},
      {u"two\r\nlines", "two%0D%0Alines"},
      {u"100% done", "100%25 done"},
      {u"%41 stays %41", "%2541 stays %2541"},
      {u"\u00e9t\u00e9 \u4e2d\u6587", "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87"},
  };
  // Each row is checked both ways: escaping must give exactly the stored text, and unescaping must
  // give the field back. The "%41" row shows that an escaped '%' keeps text that looks like an
  // escape from being decoded.
  for (const auto& r : rows) {
    EXPECT_EQ(escape_record_field(r.field), r.stored);
    EXPECT_EQ(unescape_record_field(r.stored), r.field);
  }
}

// Records written before these files shared one module, and hand-edited ones: a '%' that does
// not start an escape is itself.
TEST(RecordFile, ReadsWhatEarlierWritersStored) {
  const struct {
    std::string stored;
    std::u16string field;
  } rows[] = {
      {"%4", u"%4"}, {"%G1", u"%G1"}, {"50%", u"50%"}, {"%4a%4A", u"JJ"}, {"a%09b", u"a\tb"},
  };
  for (const auto& r : rows) EXPECT_EQ(unescape_record_field(r.stored), r.field) << r.stored;

  qv_test::test_prefix prefix;
  const std::string file = prefix.path("records");
  // The pending-operations and shell files as their earlier writers left them.
  qv_test::write_file(file, "C:\\a%09b.txt\tD:\\c.txt\nopen\tC:\\x y.exe\t\t%25TEMP%25\t1\nonly\n");
  // In the second line, the double tab yields an empty field and each "%25" decodes to '%'.
  const std::vector<std::vector<std::u16string>> expected = {
      {u"C:\\a\tb.txt", u"D:\\c.txt"},
      {u"open", u"C:\\x y.exe", u"", u"%TEMP%", u"1"},
      {u"only"},
  };
  EXPECT_EQ(read_record_file(file), expected);
  // A file that does not exist reads as no records rather than as an error.
  EXPECT_TRUE(read_record_file(prefix.path("missing")).empty());
}

TEST(RecordFile, RewritingKeepsEveryRecordWhole) {
  qv_test::test_prefix prefix;
  const std::string file = prefix.path("records");
  const std::vector<record> first = {{u"a\tb", u"two\r\nlines"}, {u""}, {u"100% %41", u"\u00e9"}};
  ASSERT_EQ(write_record_file(file, first), 0);
  EXPECT_EQ(read_record_file(file), first);
  // Names that only a tab tells apart from a space stay apart.
  EXPECT_NE(record_line({u"a\tb"}), record_line({u"a b"}));
  const std::vector<record> second = {{u"only"}};
  ASSERT_EQ(write_record_file(file, second), 0);
  EXPECT_EQ(read_record_file(file), second);
  // The missing folder makes the replacing write fail with the errno value itself.
  EXPECT_EQ(write_record_file(prefix.path("no_folder/records"), first), ENOENT);
}

TEST(RecordFile, AppendsWholeLinesFromManyWriters) {
  qv_test::test_prefix prefix;
  const std::string file = prefix.path("records");
  const std::u16string long_field(70000, u'x');  // more than one write may take
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The trailing "\n" in the last field must come back intact, which only works because it
        // is escaped. The long middle field would expose any interleaving between writers.
        EXPECT_TRUE(
            append_record(file, {std::u16string(1, static_cast<char16_t>(u'a' + t)), long_field, u"end\n"}));
      }
    });
  }
  for (auto& w : writers) w.join();
  const auto records = read_record_file(file);
  // Four threads times 25 appends gives exactly 100 records.
  ASSERT_EQ(records.size(), 100u);
  for (const auto& r : records) {
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], long_field);
    EXPECT_EQ(r[2], u"end\n");
  }
  EXPECT_FALSE(append_record(prefix.path("no_folder/records"), {u"x"}));
}

}  // namespace
}  // namespace platform::detail
