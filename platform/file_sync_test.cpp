/*
 * Tests path identity and flushing, with Windows drive paths resolved inside the prefix's drive_c
 * folder: final_path must give one text for a real folder, a symbolic link to it and differently
 * cased or dotted spellings, and flushing must report a missing file or a path that is not a
 * folder.
 */
#include "platform/file_sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace {

TEST(FileSync, FinalPathResolvesLinksAndDotsOfTheExistingPart) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(platform::create_directory_tree(u"C:\\Real\\Sub"), 0u);
  ASSERT_EQ(::symlink(prefix.path("drive_c/Real").c_str(), prefix.path("drive_c/Link").c_str()), 0);
  const std::u16string real = platform::final_path(u"C:\\Real\\Sub");
  EXPECT_EQ(platform::utf16_to_utf8(real).find(".."), std::string::npos);
  EXPECT_EQ(platform::final_path(u"C:\\Link\\Sub"), real);
  // Lower case, ".", a ".." and a trailing separator all resolve to the real folder's text.
  EXPECT_EQ(platform::final_path(u"c:\\link\\.\\sub\\..\\Sub\\"), real);
  // The missing part is appended as written, its ".." taken away lexically.
  EXPECT_EQ(platform::final_path(u"C:\\Link\\Sub\\new\\more\\.."), real + u"/new");
  EXPECT_EQ(platform::final_path(u"/"), u"/");
  EXPECT_TRUE(platform::final_path(u"").empty());
  EXPECT_TRUE(platform::is_symbolic_link(u"C:\\Link"));
  EXPECT_FALSE(platform::is_symbolic_link(u"C:\\Real"));
  EXPECT_FALSE(platform::is_symbolic_link(u"C:\\Missing"));
}

TEST(FileSync, FlushReportsMissingFilesAndFolders) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(platform::create_directory_tree(u"C:\\F"), 0u);
  platform::file f =
      platform::file::open(u"C:\\F\\a.txt", platform::file_access::write, platform::file_share::none,
                           platform::file_disposition::create_always);
  ASSERT_TRUE(f.valid());
  ASSERT_EQ(f.write("abc", 3), 3);
  f.close();
  EXPECT_TRUE(platform::flush_file(u"C:\\F\\a.txt"));
  EXPECT_TRUE(platform::flush_folder(u"C:\\F"));
  EXPECT_FALSE(platform::flush_file(u"C:\\F\\missing.txt"));
  EXPECT_EQ(platform::get_last_error(), platform::win_error::file_not_found);
  // A file given as a folder must fail; its error is not checked.
  EXPECT_FALSE(platform::flush_folder(u"C:\\F\\a.txt"));  // not a folder
}

}  // namespace
