/*
 * Tests HostsFile in three groups. A table of parse cases runs through Parse, and every expected
 * name is checked against both the built table and the streaming Find, so the two must agree name
 * by name. Folder is checked for both platform ids. A fixture writes real files into the system
 * folder to check how the file is found and that each lookup reads it again.
 */
#include "setup/net/hosts_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace Tovrin::PathnetSetup {
namespace {

using namespace std::string_literals;

// One name to look up; a null address means the lookup must give nothing.
struct expectation {
  const char* name;
  const char* address;  // nullptr: not in the table
};

// size is the count of distinct names the table must hold, e.g. 5 for the line with eight name
// tokens of which three are refused.
struct parse_case {
  const char* why;
  std::string bytes;
  std::vector<expectation> expect;
  std::size_t size;
};

std::vector<parse_case> ParseCases() {
  // Static, because an expectation keeps long_name.c_str() as a bare pointer that must stay valid
  // after ParseCases returns; 70000 bytes is beyond 65536.
  static const std::string long_name(70000, 'a');  // a line far beyond 64 KiB
  // The NUL case is built with the s suffix so the std::string keeps the bytes after each embedded
  // NUL; converted from a plain char pointer it would end at the first one.
  return {
      {"comments and blank lines",
       "# a comment\n\n   \n\t\n127.0.0.1 one # trailing comment two\n#127.0.0.2 three\n",
       {{"one", "127.0.0.1"}, {"two", nullptr}, {"three", nullptr}},
       1},
      {"blanks and tabs between tokens",
       "  \t10.0.0.1\t\t alpha \t beta\t\n",
       {{"alpha", "10.0.0.1"}, {"beta", "10.0.0.1"}},
       2},
      {"CRLF line ends: the last name of each line is whole",
       "10.0.0.1 a\r\n10.0.0.2 b\r\n",
       {{"a", "10.0.0.1"}, {"b", "10.0.0.2"}, {"a\r", nullptr}},
       2},
      {"LF and lone CR line ends",
       "10.0.0.1 a\n10.0.0.2 b\r10.0.0.3 c",
       {{"a", "10.0.0.1"}, {"b", "10.0.0.2"}, {"c", "10.0.0.3"}},
       3},
      {"CR CR LF is an empty line between",
       "10.0.0.1 a\r\r\n10.0.0.2 b",
       {{"a", "10.0.0.1"}, {"b", "10.0.0.2"}},
       2},
      {"a byte-order mark is skipped",
       "\xEF\xBB\xBF"
       "127.0.0.5 bom",
       {{"bom", "127.0.0.5"}},
       1},
      {"a byte-order mark later is no mark",
       "10.0.0.1 a\n\xEF\xBB\xBF"
       "10.0.0.2 b",
       {{"a", "10.0.0.1"}, {"b", nullptr}},
       1},
      {"short and hexadecimal forms count, as written",
       "127.1 short\n0x7f.0.0.1 hex\n0177.0.0.3 octal\n",
       {{"short", "127.1"}, {"hex", "0x7f.0.0.1"}, {"octal", "0177.0.0.3"}},
       3},
      {"255.255.255.255 is indistinguishable from failure: ignored",
       "255.255.255.255 broadcasthost\n",
       {{"broadcasthost", nullptr}},
       0},
      {"a line whose first token is a name is ignored",
       "localhost 127.0.0.1\nhost.example\n300.1.1.1 big\n::1 six\n",
       {{"127.0.0.1", nullptr}, {"host.example", nullptr}, {"big", nullptr}, {"six", nullptr}},
       0},
      {"refused characters beside accepted names",
       "10.1.1.1 good bad!name under_score ümlaut dash-ed dots.ok sl/ash last\n",
       {{"good", "10.1.1.1"},
        {"under_score", "10.1.1.1"},
        {"dash-ed", "10.1.1.1"},
        {"dots.ok", "10.1.1.1"},
        {"last", "10.1.1.1"},
        {"bad!name", nullptr},
        {"ümlaut", nullptr},
        {"sl/ash", nullptr}},
       5},
      {"the first line naming a host wins",
       "10.0.0.1 dup\n10.0.0.2 dup other\n10.0.0.3 other\n",
       {{"dup", "10.0.0.1"}, {"other", "10.0.0.2"}},
       2},
      {"names are case-sensitive",
       "10.0.0.1 Relay\n10.0.0.2 relay\n",
       {{"Relay", "10.0.0.1"}, {"relay", "10.0.0.2"}, {"RELAY", nullptr}},
       2},
      {"a line longer than 64 KiB stays one line",
       "10.0.0.9 first " + long_name + " after\n10.0.0.8 next",
       {{"first", "10.0.0.9"}, {long_name.c_str(), "10.0.0.9"}, {"after", "10.0.0.9"}, {"next", "10.0.0.8"}},
       4},
      {"NUL bytes are ordinary refused bytes",
       "10.0.0.1 nul\0led ok\n127.0.0.1\0x nulladdr\n10.0.0.2\tafter"s,
       {{"ok", "10.0.0.1"}, {"nul", nullptr}, {"nulladdr", nullptr}, {"after", "10.0.0.2"}},
       2},
      {"an address with a blank-like byte glued on is no address",
       "127.0.0.1\vtrail name\n",
       {{"name", nullptr}},
       0},
      {"no final line end", "10.0.0.7 tail", {{"tail", "10.0.0.7"}}, 1},
      {"empty content", "", {{"anything", nullptr}}, 0},
      {"only line ends", "\r\n\n\r", {{"", nullptr}}, 0},
  };
}

TEST(HostsFile, ParseTable) {
  for (const parse_case& c : ParseCases()) {
    SCOPED_TRACE(c.why);
    const HostsFile table = HostsFile::Parse(c.bytes);
    // The size check catches names that are accepted but not listed in the case's expectations.
    EXPECT_EQ(table.size(), c.size);
    for (const expectation& e : c.expect) {
      const std::optional<std::string> got = table.Lookup(e.name);
      // The streaming lookup answers exactly what the table does.
      EXPECT_EQ(HostsFile::Find(c.bytes, e.name), got) << e.name;
      if (e.address) {
        ASSERT_TRUE(got.has_value()) << e.name;
        EXPECT_EQ(*got, e.address);
      } else {
        EXPECT_FALSE(got.has_value()) << e.name;
      }
    }
  }
}

// win32_nt gives the system32\drivers\etc form; win32_windows, the 9x id, gives the Windows
// directory itself, each with a trailing separator.
TEST(HostsFile, FolderFollowsThePlatformId) {
  EXPECT_EQ(HostsFile::Folder(u"C:\\windows", platform::ver_platform::win32_nt),
            u"C:\\windows\\system32\\drivers\\etc\\");
  EXPECT_EQ(HostsFile::Folder(u"C:\\windows", platform::ver_platform::win32_windows), u"C:\\windows\\");
}

class HostsFileOnDisk : public ::testing::Test {
 protected:
  qv_test::test_prefix prefix_;
  // prefix_ is declared before folder_, so it is constructed before SystemFolder() runs.
  std::u16string folder_ = HostsFile::SystemFolder();

  void SetUp() override {
    const std::uint32_t rc = platform::create_directory_tree(folder_);
    // Any result but 0 or 183 stops the test here, before any file is written.
    ASSERT_TRUE(rc == 0 || rc == 183) << rc;
  }
  void Write(const char16_t* name, const std::string& bytes) {
    // The file is replaced whole, so the same name can be rewritten between two lookups.
    ASSERT_TRUE(platform::write_file_replacing(folder_ + name, bytes));
  }
};

TEST_F(HostsFileOnDisk, SystemFileIsInTheWindowsDirectoryAndReadAtEachLookup) {
  // The expected folder is the NT form, so this holds only where os_platform_id is the NT id.
  EXPECT_EQ(folder_, platform::windows_directory() + u"\\system32\\drivers\\etc\\");
  // Missing: nothing, no failure.
  EXPECT_FALSE(HostsFile::FindFile(folder_).has_value());
  // A missing file gives an empty table and no address, not a failure.
  EXPECT_TRUE(HostsFile::LoadSystem().empty());
  EXPECT_FALSE(HostsFile::LookupSystem("relay").has_value());
  // Empty file.
  Write(u"hosts", "");
  // An empty file is found but yields no names.
  EXPECT_TRUE(HostsFile::FindFile(folder_).has_value());
  EXPECT_FALSE(HostsFile::LookupSystem("relay").has_value());
  // A change counts at the next lookup.
  Write(u"hosts", "127.0.0.2 relay\r\n");
  EXPECT_EQ(HostsFile::LookupSystem("relay"), "127.0.0.2");
  Write(u"hosts", "127.0.0.3 relay\r\n");
  EXPECT_EQ(HostsFile::LookupSystem("relay"), "127.0.0.3");
  EXPECT_EQ(HostsFile::LoadSystem().Lookup("relay"), "127.0.0.3");
}

TEST_F(HostsFileOnDisk, AFileNamedWithCapitalHIsFound) {
  // Only "Hosts" is written, so FindFile must fall back to the second name.
  Write(u"Hosts", "127.0.0.4 capital\n");
  const std::optional<std::u16string> path = HostsFile::FindFile(folder_);
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(platform::is_file(*path));
  EXPECT_EQ(HostsFile::LookupSystem("capital"), "127.0.0.4");
}

TEST_F(HostsFileOnDisk, AFolderNamedHostsIsNoFile) {
  // A directory named "hosts" must not count as the file; with no "Hosts" either, FindFile gives
  // nullopt and lookups find nothing.
  ASSERT_TRUE(platform::create_directory(folder_ + u"hosts"));
  EXPECT_FALSE(HostsFile::FindFile(folder_).has_value());
  EXPECT_FALSE(HostsFile::LookupSystem("x").has_value());
}

}  // namespace
}  // namespace Tovrin::PathnetSetup
