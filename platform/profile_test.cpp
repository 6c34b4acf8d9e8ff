/*
 * Tests for the private-profile functions. Each test makes its files under paths from a
 * qv_test::test_prefix, writes raw bytes with qv_test::write_file, and calls the profile
 * functions. It then checks the returned text or count, the thread's last error, or the file's
 * exact bytes after a write. The last test re-runs this same binary as four child processes,
 * filtered to ProfileWriter.ChildProcess, which all write into one shared file.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/module_path.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// Paths are built as UTF-8 strings, so the wide API needs them converted.
std::u16string w(const std::string& s) { return utf8_to_utf16(s); }

// Fills the buffer with '#' and returns only the first n characters the call reports, so neither
// the terminator nor the untouched filler is part of the result; count, when given, receives n.
std::u16string get(const std::u16string& file, const char16_t* section, const char16_t* key,
                   const char16_t* def = u"", std::uint32_t size = 256, std::uint32_t* count = nullptr) {
  std::u16string buf(size, u'#');
  std::uint32_t n = get_private_profile_string(section, key, def, buf.data(), size, file.c_str());
  if (count) *count = n;
  return buf.substr(0, n);
}

// Covers a comment line, an entry before any section, blanks around key and value, double and
// single quotes, a key line without '=', a second section whose name differs only in case, and
// CRLF endings in the last section.
const std::string sample =
    "; leading comment\n"
    "orphan=before any section\n"
    "[General]\n"
    "  Name = Bexmere  \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Empty=\n"
    "Bare\n"
    "Number=42\n"
    "\n"
    "[general]\n"
    "Name=second section of the same name\n"
    "[Other]\r\n"
    "Name=other\r\n";

struct read_case {
  const char16_t* section;
  const char16_t* key;
  const char16_t* def;
  std::u16string expected;
};

TEST(Profile, ReadsValuesLikeWindows) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("a.ini");
  qv_test::write_file(path, sample);
  // For example "  Name = Bexmere  " gives "Bexmere" because the blanks around the value are
  // dropped. The Name under the later [general] section is never reached.
  const read_case cases[] = {
      {u"General", u"Name", u"d", u"Bexmere"},
      {u"GENERAL", u"name", u"d", u"Bexmere"},       // names ignore case; first section wins
      {u"General", u"Quoted", u"d", u"  spaced  "},  // one pair of quotes goes
      {u"General", u"Single", u"d", u"x"},
      {u"General", u"Empty", u"d", u""},  // present but empty: no characters
      {u"General", u"Bare", u"d", u""},
      {u"General", u"Missing", u"dflt  ", u"dflt"},  // trailing blanks of the default go
      {u"Nope", u"Name", u"dflt", u"dflt"},
      {u"General", u"orphan", u"none", u"none"},  // lines before any section belong to none
      {u"Other", u"Name", u"d", u"other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(w(path), c.section, c.key, c.def), c.expected)
        << utf16_to_utf8(c.section) << "/" << utf16_to_utf8(c.key);
  }
}

TEST(Profile, MissingFileGivesDefaultAndError2) {
  qv_test::test_prefix prefix;
  std::u16string file = w(prefix.path("none.ini"));
  set_last_error(0);
  // A missing file yields the default text and sets error 2, and the integer read falls back to
  // its default of 7.
  EXPECT_EQ(get(file, u"s", u"k", u"000"), u"000");
  EXPECT_EQ(get_last_error(), win_error::file_not_found);
  EXPECT_EQ(get_private_profile_int(u"s", u"k", 7, file.c_str()), 7u);
}

TEST(Profile, CutsToTheBufferAndEnumerates) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("a.ini");
  qv_test::write_file(path, "[A]\nk1=abcdef\nk2=x\n[B]\n");
  std::uint32_t n = 0;
  // Size 4 holds three characters plus the terminator, so "abcdef" comes back as "abc" with n = 3.
  EXPECT_EQ(get(w(path), u"A", u"k1", u"", 4, &n), u"abc");
  EXPECT_EQ(n, 3u);

  char16_t buf[32];
  // A null section and key list the section names: "A\0B\0" is 4 characters, and a final
  // terminator sits at buf[n].
  n = get_private_profile_string(nullptr, nullptr, u"", buf, 32, w(path).c_str());
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"A\0B\0", 4));
  EXPECT_EQ(buf[n], u'\0');
  // "a" finds [A] because section names ignore case.
  n = get_private_profile_string(u"a", nullptr, u"", buf, 32, w(path).c_str());
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"k1\0k2\0", 6));
  EXPECT_EQ(buf[n], u'\0');
  // Too small a list: cut and ended by two terminators.
  n = get_private_profile_string(u"a", nullptr, u"", buf, 4, w(path).c_str());
  // With size 4 the list is cut to size - 2 = 2 characters ("k1"), and both remaining slots hold
  // terminators.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"k1\0\0", 4));
}

TEST(Profile, ReadsIntegers) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("n.ini");
  // Expected results: -5 compares as its unsigned 32-bit pattern, "0x1F" gives 31, "0b101" gives
  // 5, "abc" gives 0, the empty "e" gives the default 99, and " 12abc" stops at the first
  // non-digit, giving 12.
  qv_test::write_file(path, "[n]\na=42\nb=-5\nc=0x1F\nd=abc\ne=\nf= 12abc\ng=0b101\n");
  struct {
    const char16_t* key;
    std::uint32_t expected;
  } cases[] = {{u"a", 42}, {u"b", static_cast<std::uint32_t>(-5)},
               {u"c", 31}, {u"d", 0},
               {u"e", 99}, {u"f", 12},
               {u"g", 5},  {u"missing", 99}};
  for (const auto& c : cases) {
    EXPECT_EQ(get_private_profile_int(u"n", c.key, 99, w(path).c_str()), c.expected) << utf16_to_utf8(c.key);
  }
  // Narrow overload, with the UTF-8 path passed as is.
  EXPECT_EQ(get_private_profile_int("n", "a", 0, path.c_str()), 42u);
}

TEST(Profile, NewFileIsAnsiWithCrLf) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("new.ini");
  ASSERT_TRUE(write_private_profile_string("peerid", "rand", "A1Z", path.c_str()));
  ASSERT_TRUE(write_private_profile_string("peerid", "computer", "00FF", path.c_str()));
  ASSERT_TRUE(write_private_profile_int(u"other", u"n", -3, w(path).c_str()));
  // Entries are added in call order, each line ending in CRLF, and the integer -3 is written as
  // signed decimal.
  EXPECT_EQ(qv_test::read_file(path), "[peerid]\r\nrand=A1Z\r\ncomputer=00FF\r\n[other]\r\nn=-3\r\n");
  char buf[8];
  // The lookup uses other letter case than the file, and an 8-byte buffer fits "A1Z" plus its
  // terminator.
  EXPECT_EQ(get_private_profile_string("PEERID", "RAND", "000", buf, sizeof buf, path.c_str()), 3u);
  EXPECT_STREQ(buf, "A1Z");
}

struct write_case {
  const char* name;
  const char16_t* section;
  const char16_t* key;
  const char16_t* value;
  std::string expected;
};

TEST(Profile, WritesChangeOnlyTheirLine) {
  // Mixes LF and CRLF lines and includes a comment and a blank line. Its last line has no line
  // end.
  const std::string original =
      "; keep me\n"
      "[General]\n"
      "  Name = Bexmere  \n"
      "Other=1\n"
      "\n"
      "[Last]\r\n"
      "x=1";
  // A replaced line becomes key=value with the file's spelling of the key and keeps its own LF. An
  // added key goes after the section's last entry, before the blank line, with CRLF. Adding after
  // the unterminated "x=1" first ends that line with CRLF. Deleting a section also removes the
  // blank line that follows it.
  const write_case cases[] = {
      {"replace keeps the file's spelling", u"general", u"NAME", u"New",
       "; keep me\n[General]\nName=New\nOther=1\n\n[Last]\r\nx=1"},
      {"new key after the last entry", u"General", u"Added", u"v",
       "; keep me\n[General]\n  Name = Bexmere  \nOther=1\nAdded=v\r\n\n[Last]\r\nx=1"},
      {"new key at an unterminated end", u"Last", u"y", u"2",
       "; keep me\n[General]\n  Name = Bexmere  \nOther=1\n\n[Last]\r\nx=1\r\ny=2\r\n"},
      {"new section at the end", u"New", u"k", u"v",
       "; keep me\n[General]\n  Name = Bexmere  \nOther=1\n\n[Last]\r\nx=1\r\n[New]\r\nk=v\r\n"},
      {"delete a key", u"General", u"other", nullptr,
       "; keep me\n[General]\n  Name = Bexmere  \n\n[Last]\r\nx=1"},
      {"delete a section", u"GENERAL", nullptr, nullptr, "; keep me\n[Last]\r\nx=1"},
      {"delete a missing key changes nothing", u"General", u"nope", nullptr, original},
  };
  for (const auto& c : cases) {
    // A fresh prefix per case, so every write starts from the same original bytes.
    qv_test::test_prefix prefix;
    const std::string path = prefix.path("cfg/w.ini");
    qv_test::write_file(path, original);
    EXPECT_TRUE(write_private_profile_string(c.section, c.key, c.value, w(path).c_str())) << c.name;
    EXPECT_EQ(qv_test::read_file(path), c.expected) << c.name;
    // Nothing but the file itself is left in the folder.
    std::size_t entries = 0;
    // A temporary file left behind instead of being renamed into place would make the count exceed
    // 1.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(prefix.path("cfg"))) ++entries;
    EXPECT_EQ(entries, 1u) << c.name;
  }
}

// Low byte first, after an FF FE mark when bom is set.
std::string utf16le(const std::u16string& s, bool bom = true) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(Profile, Utf16FilesStayUtf16) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("u.ini");
  qv_test::write_file(path, utf16le(u"[Setup]\r\nChannel=\u542F\u52A8\r\n"));
  EXPECT_EQ(get(w(path), u"setup", u"channel"), u"\u542F\u52A8");
  ASSERT_TRUE(write_private_profile_string(u"Setup", u"Time", u"5", w(path).c_str()));
  // The appended line is encoded in UTF-16LE like the rest of the file.
  EXPECT_EQ(qv_test::read_file(path), utf16le(u"[Setup]\r\nChannel=\u542F\u52A8\r\nTime=5\r\n"));
  // Big-endian with its mark reads the same.
  const std::string be_path = prefix.path("be.ini");
  // Big-endian: an FE FF mark, then the high byte first, with LF-only lines.
  std::string be = "\xFE\xFF";
  for (char16_t c : std::u16string(u"[s]\nk=\u00e9\n")) {
    be.push_back(static_cast<char>(c >> 8));
    be.push_back(static_cast<char>(c & 0xFF));
  }
  qv_test::write_file(be_path, be);
  EXPECT_EQ(get(w(be_path), u"s", u"k"), u"\u00e9");
}

// A UTF-16 file cut after an odd byte: a line written after its last line lands on whole
// characters, and what was there reads as before.
TEST(Profile, Utf16FileWithAnOddLastByteTakesNewLines) {
  qv_test::test_prefix prefix;
  for (const bool new_section : {false, true}) {
    const std::string path = prefix.path(new_section ? "odd_new_section.ini" : "odd.ini");
    // The extra single byte gives the file an odd length. The expected bytes show that the stray
    // byte does not remain and that new lines start on a two-byte boundary.
    qv_test::write_file(path, utf16le(u"[s]\r\na=1") + "Z");
    const char16_t* section = new_section ? u"t" : u"s";
    ASSERT_TRUE(write_private_profile_string(section, u"b", u"2", w(path).c_str()));
    EXPECT_EQ(get(w(path), u"s", u"a"), u"1");
    EXPECT_EQ(get(w(path), section, u"b"), u"2");
    const std::string expected =
        new_section ? utf16le(u"[s]\r\na=1\r\n[t]\r\nb=2\r\n") : utf16le(u"[s]\r\na=1\r\nb=2\r\n");
    EXPECT_EQ(qv_test::read_file(path), expected);
  }
}

TEST(Profile, RejectsInjectionAndMissingFolders) {
  qv_test::test_prefix prefix;
  const std::u16string file = w(prefix.path("x.ini"));
  const struct {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  } bad[] = {{u"s", u"k", u"v\r\n[evil]"}, {u"s", u"k\n", u"v"}, {u"s]x", u"k", u"v"},
             {u"s", u"a=b", u"v"},         {u"", u"k", u"v"},    {u"s", u" ", u"v"}};
  for (const auto& b : bad) {
    set_last_error(0);
    EXPECT_FALSE(write_private_profile_string(b.section, b.key, b.value, file.c_str()));
    EXPECT_EQ(get_last_error(), win_error::invalid_parameter);
  }
  // None of the rejected writes created the file.
  EXPECT_FALSE(std::filesystem::exists(prefix.path("x.ini")));
  set_last_error(0);
  // The write creates the file but not its folders, so a missing folder fails with path_not_found.
  EXPECT_FALSE(write_private_profile_string(u"s", u"k", u"v", w(prefix.path("no/such/x.ini")).c_str()));
  EXPECT_EQ(get_last_error(), win_error::path_not_found);
}

TEST(Profile, BareFileNameLivesInTheWindowsFolder) {
  qv_test::test_prefix prefix;
  // The prefix's drive_c/Windows folder is where the bare name "win.ini" ends up.
  ASSERT_TRUE(std::filesystem::create_directories(prefix.path("drive_c/Windows")));
  ASSERT_TRUE(write_private_profile_string(u"s", u"k", u"v", u"win.ini"));
  EXPECT_EQ(qv_test::read_file(prefix.path("drive_c/Windows/win.ini")), "[s]\r\nk=v\r\n");
  // The same file is found again through a full C:\WINDOWS path, with section and key matched
  // regardless of case.
  EXPECT_EQ(profile_value(u"C:\\WINDOWS\\WIN.INI", u"S", u"K"), std::optional<std::u16string>(u"v"));
  EXPECT_EQ(profile_value(u"C:\\WINDOWS\\WIN.INI", u"S", u"missing"), std::nullopt);
}

// Run as a separate process by the test below: writes keys "<tag>0".."<tag>39" into the file
// named by QV_PROFILE_WRITER_FILE. Does nothing in a normal run.
TEST(ProfileWriter, ChildProcess) {
  const char* file = std::getenv("QV_PROFILE_WRITER_FILE");
  const char* tag = std::getenv("QV_PROFILE_WRITER_TAG");
  // Without both variables this is a normal run, and the test is skipped.
  if (!file || !tag) GTEST_SKIP() << "only as a child process";
  for (int i = 0; i < 40; ++i) {
    const std::string key = std::string(tag) + std::to_string(i);
    ASSERT_TRUE(write_private_profile_string("shared", key.c_str(), "v", file));
  }
}

TEST(Profile, WritesFromSeveralProcessesAreAllKept) {
  qv_test::test_prefix prefix;
  const std::string file = prefix.path("shared.ini");
  // The address of a static in this binary locates the module file that the command re-runs.
  static const int here = 0;
  const std::string self = utf16_to_utf8(module_file_name_of(&here));
  ASSERT_FALSE(self.empty());
  std::string command;
  // Each child starts in the background with '&', its output discarded; the final "wait" makes
  // std::system return only after all four children finish.
  for (const char* tag : {"a", "b", "c", "d"}) {
    command += "QV_PROFILE_WRITER_FILE='" + file + "' QV_PROFILE_WRITER_TAG=" + tag + " '" + self +
               "' --gtest_filter=ProfileWriter.ChildProcess > /dev/null 2>&1 & ";
  }
  command += "wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  char buf[8];
  int present = 0;
  for (const char* tag : {"a", "b", "c", "d"}) {
    for (int i = 0; i < 40; ++i) {
      const std::string key = std::string(tag) + std::to_string(i);
      // A stored "v" reads back as 1 character, while a missing key gives the empty default and 0.
      if (get_private_profile_string("shared", key.c_str(), "", buf, sizeof buf, file.c_str()) == 1)
        ++present;
    }
  }
  // 4 tags times 40 keys is 160.
  EXPECT_EQ(present, 160);  // no write lost to another process's read-modify-write
}

}  // namespace
}  // namespace platform
