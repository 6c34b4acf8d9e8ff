/*
 * Checks each path rule against a table of paths, expected results and whether the
 * invalid-argument code should be left in the last error. Each case runs the rule once and checks
 * both the returned text and the last error, printing the rule name and the path as UTF-8 when
 * either check fails.
 */
#include "setup/scriptlib/path_rules.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace {

using namespace qv::scriptlib;

// One table row: the rule to call, its name for failure messages, the input path and the expected
// text.
struct rule_case {
  std::u16string (*rule)(std::u16string_view);
  const char* rule_name;
  const char16_t* path;
  const char16_t* expected;
  bool invalid;  // the invalid-argument code is left in the last error
};

TEST(PathRules, Table) {
  // The cases cover both separator characters, a trailing separator, dots in folder names, paths
  // with no separator and the empty path.
  const rule_case cases[] = {
      {get_file_name, "get_file_name", u"C:\\a\\b.txt", u"b.txt", false},
      {get_file_name, "get_file_name", u"C:/a/b.txt", u"b.txt", false},
      {get_file_name, "get_file_name", u"file.txt", u"file.txt", false},
      {get_file_name, "get_file_name", u"C:\\a\\", u"", false},
      {get_file_name, "get_file_name", u"", u"", true},
      {get_file_main_name, "get_file_main_name", u"C:\\a.b\\c", u"c", false},
      {get_file_main_name, "get_file_main_name", u"C:\\a.tar.gz", u"a.tar", false},
      {get_file_main_name, "get_file_main_name", u"noext", u"noext", false},
      {get_file_ext, "get_file_ext", u"C:\\a.tar.gz", u"gz", false},
      {get_file_ext, "get_file_ext", u"C:\\a.b\\c", u"", false},
      {get_path_root, "get_path_root", u"C:\\a\\b", u"C:\\", false},
      {get_path_root, "get_path_root", u"C:/a/b", u"C:/", false},
      {get_path_root, "get_path_root", u"file.txt", u"", true},
      {get_path_dir, "get_path_dir", u"C:\\a\\b.txt", u"C:\\a\\", false},
      {get_path_dir, "get_path_dir", u"C:\\a/b.txt", u"C:\\a/", false},
      {get_path_dir, "get_path_dir", u"file.txt", u"", true},
      {get_upper_dir, "get_upper_dir", u"C:\\a\\b\\", u"C:\\a\\", false},
      {get_upper_dir, "get_upper_dir", u"C:\\a\\b", u"C:\\a\\", false},
      {get_upper_dir, "get_upper_dir", u"C:\\", u"", true},
  };
  for (const auto& c : cases) {
    // Cleared before each case so that a code left by an earlier case cannot make this case look
    // invalid.
    platform::set_last_error(0);
    EXPECT_EQ(c.rule(c.path), c.expected) << c.rule_name << " " << platform::utf16_to_utf8(c.path);
    // Only kInvalidArgument counts as invalid; any other code left by the rule counts as valid.
    EXPECT_EQ(platform::get_last_error() == kInvalidArgument, c.invalid)
        << c.rule_name << " " << platform::utf16_to_utf8(c.path);
  }
}

}  // namespace
