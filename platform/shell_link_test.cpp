/*
 * Tests shell links: saving and reading back three links, the exact text written for one with
 * characters that need escaping, deletion, a missing folder, and which foreign files are rejected
 * as invalid data.
 */
#include "platform/shell_link.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(ShellLink, SaveAndReadBack) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(create_directory_tree(u"C:\\Links"), 0u);
  // The third link has "%20" in its target and CR LF, '=' and '%' in its arguments; only '%', CR
  // and LF are escaped, so "%20" is written as "%2520".
  const shell_link links[] = {
      {u"C:\\Program Files\\Tovrin\\Bexmere\\Program\\QVBexmere.exe", u"", u"", u"", u"", 0, 1},
      {u"C:\\x\\uninst.exe", u"/S -a \"b c\"", u"C:\\x", u"卸载TovrinBexmere", u"C:\\x\\QVBexmere.ico", 3, 7},
      {u"C:\\odd%20name\\a.exe", u"line\r\nbreak=and%", u"", u"100% sure", u"", -1, 0},
  };
  for (const auto& link : links) {
    ASSERT_TRUE(save_shell_link(u"C:\\Links\\启动TovrinBexmere.lnk", link));
    // The link is read back with other case in the folder and the extension.
    auto back = load_shell_link(u"C:\\links\\启动TovrinBexmere.LNK");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, link) << utf16_to_utf8(link.target);
  }
  // The documented text form.
  const std::string text = qv_test::read_file(prefix.path("drive_c/Links/启动TovrinBexmere.lnk"));
  EXPECT_EQ(
      text,
      "[Shell Link]\r\nTarget=C:\\odd%2520name\\a.exe\r\nArguments=line%0D%0Abreak=and%25\r\n"
      "WorkingDirectory=\r\nDescription=100%25 sure\r\nIconLocation=\r\nIconIndex=-1\r\nShowCommand=0\r\n");
  EXPECT_TRUE(delete_shell_link(u"C:\\Links\\启动TovrinBexmere.lnk"));
  EXPECT_FALSE(path_exists(u"C:\\Links\\启动TovrinBexmere.lnk"));
}

TEST(ShellLink, FailuresAndForeignFiles) {
  qv_test::test_prefix prefix;
  shell_link link{u"C:\\a.exe", u"", u"", u"", u"", 0, 1};
  // A missing folder fails the save with path_not_found instead of creating it.
  EXPECT_FALSE(save_shell_link(u"C:\\no such folder\\a.lnk", link));
  EXPECT_EQ(get_last_error(), win_error::path_not_found);
  EXPECT_FALSE(load_shell_link(u"C:\\none.lnk"));
  EXPECT_NE(get_last_error(), 0u);
  struct row {
    const char* content;
    bool ok;
  };
  // Empty, binary and other-section files fail with invalid_data; the last row loads despite
  // LF-only endings, an unknown key, a line without '=' and an IconIndex too large for 32 bits,
  // which falls back to 0.
  const row rows[] = {
      {"", false},
      {"\x4c\x00\x00\x00\x01\x14\x02\x00 binary shell link", false},
      {"[InternetShortcut]\r\nURL=http://x/\r\n", false},
      {"[Shell Link]\nTarget=C:\\t.exe\nIconIndex=999999999999\nUnknown=1\nnoequals\n", true},
  };
  for (const auto& r : rows) {
    qv_test::write_file(prefix.path("drive_c/f.lnk"), r.content);
    auto back = load_shell_link(u"C:\\f.lnk");
    EXPECT_EQ(back.has_value(), r.ok) << r.content;
    if (!r.ok) {
      EXPECT_EQ(get_last_error(), win_error::invalid_data);
    } else {
      EXPECT_EQ(back->target, u"C:\\t.exe");
      EXPECT_EQ(back->icon_index, 0);  // out of range: the default
    }
  }
}

}  // namespace
}  // namespace platform
