/*
 * Checks the Windows-style path helpers against fixed examples: splitting a path into name, folder
 * and extension, joining with and without a length limit, and telling absolute from relative. The
 * native-path tests build a temporary test prefix, so drive letters map into it, and compare
 * to_native_path output with the prefix's own native paths.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(PathPieces, Table) {
  struct row {
    std::u16string path, name, folder, ext;
  };
  // "C:\dir\" drops its trailing separator before the split, giving "dir" and "C:". Only the last
  // dot counts, so "file.tar.gz" gives ".gz". A leading dot with nothing before it, as in
  // ".hidden", is not an extension.
  const row rows[] = {
      {u"a\\b\\c.txt", u"c.txt", u"a\\b", u".txt"},
      {u"/x/y/QVBexmere.exe", u"QVBexmere.exe", u"/x/y", u".exe"},
      {u"C:\\dir\\", u"dir", u"C:", u""},
      {u"mixed/sep\\file.tar.gz", u"file.tar.gz", u"mixed/sep", u".gz"},
      {u"noext", u"noext", u"", u""},
      {u"/.hidden", u".hidden", u"/", u""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(path_file_name(r.path), r.name);
    EXPECT_EQ(path_folder(r.path), r.folder);
    EXPECT_EQ(path_extension(r.path), r.ext);
  }
  EXPECT_EQ(path_remove_extension(u"a\\b.exe"), u"a\\b");
  EXPECT_EQ(path_remove_trailing_separators(u"C:\\x\\\\"), u"C:\\x");
  EXPECT_EQ(path_add_trailing_separator(u"C:\\x"), u"C:\\x\\");
  EXPECT_EQ(path_add_trailing_separator(u"/x"), u"/x/");
}

TEST(PathJoin, SeparatorsAndLimit) {
  EXPECT_EQ(path_join_unlimited(u"C:\\a", u"b"), u"C:\\a\\b");
  EXPECT_EQ(path_join_unlimited(u"C:\\a\\", u"b"), u"C:\\a\\b");
  EXPECT_EQ(path_join_unlimited(u"/a", u"b"), u"/a/b");
  EXPECT_EQ(path_join_unlimited(u"/a", u"/abs"), u"/abs");
  EXPECT_EQ(path_join_unlimited(u"", u"b"), u"b");
  // The folder has 250 characters and the join adds one separator, so the name's length decides.
  // Eight characters give 259, which fits a limit of 260; nine give 260, which fails.
  std::u16string long_folder(250, u'x');
  EXPECT_TRUE(path_join(long_folder, u"12345678", 260).has_value());    // 259 characters
  EXPECT_FALSE(path_join(long_folder, u"123456789", 260).has_value());  // 260: no room for the terminator
  EXPECT_TRUE(path_is_absolute(u"C:\\x"));
  EXPECT_TRUE(path_is_absolute(u"\\\\server\\share"));
  // With no separator after the colon, "C:x" counts as relative.
  EXPECT_FALSE(path_is_absolute(u"C:x"));
  EXPECT_FALSE(path_is_absolute(u"rel\\x"));
}

TEST(NativePath, FindsEntriesDifferingInCase) {
  qv_test::test_prefix prefix;
  qv_test::write_file(prefix.path("Program/QVBexmere.exe"), "x");
  // Everything after the root is lower case, so each component must be matched without regard to
  // case to reach the file written as "Program/QVBexmere.exe".
  std::u16string win = from_native_path(prefix.root()) + u"\\program\\qvbexmere.EXE";
  EXPECT_EQ(to_native_path(win), prefix.path("Program/QVBexmere.exe"));
  // A missing tail is kept as given, after the resolved part.
  EXPECT_EQ(to_native_path(from_native_path(prefix.root()) + u"\\PROGRAM\\new\\File"),
            prefix.path("Program/new/File"));
}

TEST(NativePath, DriveLettersMapIntoThePrefix) {
  qv_test::test_prefix prefix;
  EXPECT_EQ(to_native_path(u"C:\\Windows\\System32"), prefix.path("drive_c/Windows/System32"));
  EXPECT_EQ(to_native_path(std::string_view("d:/x")), prefix.path("drive_d/x"));
  // Without a drive letter the path is not mapped into the prefix. The doubled separators, leading
  // and inner, each become a single '/'.
  EXPECT_EQ(to_native_path(u"\\\\double\\\\sep"), "/double/sep");
}

}  // namespace
}  // namespace platform
