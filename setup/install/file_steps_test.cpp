/*
 * Checks the file steps against FakeInstallSystem, which counts copies and sleeps and records
 * scheduled deletions and changes, so each test can compare outcomes as well as the contents of
 * files.
 */
#include "setup/install/file_steps.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "tests/support/fake_install_system.h"

namespace qv::install {

namespace {

TEST(CopyInstallFile, AttemptsAndOutcomes) {
  struct Case {
    const char* name;
    bool source;
    bool target_exists;
    bool locked;
    bool overwrite;
    bool ok;
    int copy_calls;
    std::uint32_t slept;
    const char* content;
  };
  // Each failing case uses all three attempts: three copy calls and 1000 ms, two waits of 500 ms.
  // A locked target returns true after one call and keeps "old".
  const Case cases[] = {
      {"plain copy", true, false, false, true, true, 1, 0, "new"},
      {"overwrite", true, true, false, true, true, 1, 0, "new"},
      {"held open target counts as copied", true, true, true, true, true, 1, 0, "old"},
      {"missing source: three attempts", false, false, false, true, false, 3, 1000, ""},
      {"existing target without overwrite", true, true, false, false, false, 3, 1000, "old"},
  };
  for (const Case& c : cases) {
    FakeInstallSystem s;
    s.AddDirectory(u"C:\\dst");
    if (c.source) s.AddFile(u"C:\\src\\a.dll", "new");
    if (c.target_exists) s.AddFile(u"C:\\dst\\a.dll", "old");
    if (c.locked) s.Lock(u"C:\\dst\\a.dll");
    EXPECT_EQ(CopyInstallFile(s, u"C:\\src\\a.dll", u"C:\\dst\\a.dll", c.overwrite), c.ok) << c.name;
    EXPECT_EQ(s.CopyCalls(), c.copy_calls) << c.name;
    EXPECT_EQ(s.SleptMs(), c.slept) << c.name;
    EXPECT_EQ(s.Content(u"C:\\dst\\a.dll"), c.content) << c.name;
  }
}

TEST(CopyInstallDirectory, CopiesTheTreeAndSkipsExistingFilesWithoutOverwrite) {
  // Without overwrite only a.h, directly in SDK, keeps its old content; b.h, below sub, is
  // replaced because subfolders copy with overwrite.
  for (bool overwrite : {true, false}) {
    FakeInstallSystem s;
    s.AddFile(u"C:\\src\\SDK\\a.h", "a");
    s.AddFile(u"C:\\src\\SDK\\sub\\b.h", "b");
    s.AddFile(u"C:\\src\\SDK\\sub\\deeper\\c.h", "c");
    s.AddFile(u"C:\\dst\\SDK\\a.h", "old a");
    s.AddFile(u"C:\\dst\\SDK\\sub\\b.h", "old b");
    EXPECT_TRUE(CopyInstallDirectory(s, u"C:\\src\\SDK", u"C:\\dst\\SDK", overwrite));
    EXPECT_EQ(s.Content(u"C:\\dst\\SDK\\a.h"), overwrite ? "a" : "old a");
    // Subdirectories always overwrite.
    EXPECT_EQ(s.Content(u"C:\\dst\\SDK\\sub\\b.h"), "b");
    EXPECT_EQ(s.Content(u"C:\\dst\\SDK\\sub\\deeper\\c.h"), "c");
  }
  // With no source folder the copy fails before the target folder is created.
  FakeInstallSystem s;
  EXPECT_FALSE(CopyInstallDirectory(s, u"C:\\src\\SDK", u"C:\\dst\\SDK", true));
  EXPECT_FALSE(s.Has(u"C:\\dst\\SDK"));
}

TEST(RemoveInstallEntry, FilesDirectoriesExclusionsAndDeleteLater) {
  FakeInstallSystem s;
  s.AddFile(u"C:\\qv\\uninst.exe");
  s.AddFile(u"C:\\qv\\Program\\a.dll");
  s.AddFile(u"C:\\qv\\Program\\Keep.ini");
  s.AddFile(u"C:\\qv\\Program\\sub\\b.dll");
  s.AddFile(u"C:\\qv\\Program\\sub\\held.dll");
  s.Lock(u"C:\\qv\\Program\\sub\\held.dll");
  s.AddFile(u"C:\\qv\\Other\\c.dll");

  RemoveInstallEntry(s, u"C:\\qv\\uninst.exe", {}, false, false, true);
  EXPECT_FALSE(s.Has(u"C:\\qv\\uninst.exe"));

  // With delete_later, held.dll, whose delete fails while locked, is scheduled for restart instead
  // of staying forgotten.
  RemoveInstallEntry(s, u"C:\\qv\\Program", {u"keep.INI"}, true, true, false);
  EXPECT_FALSE(s.Has(u"C:\\qv\\Program\\a.dll"));
  EXPECT_FALSE(s.Has(u"C:\\qv\\Program\\sub\\b.dll"));
  EXPECT_TRUE(s.Has(u"C:\\qv\\Program\\Keep.ini"));
  // A file that cannot go now is scheduled; its folders stay because they are not empty.
  EXPECT_TRUE(s.Has(u"C:\\qv\\Program\\sub\\held.dll"));
  EXPECT_EQ(s.Scheduled(), std::vector<std::u16string>{u"C:\\qv\\Program\\sub\\held.dll"});
  // sub stays because held.dll is still in it, and Program stays because Keep.ini and sub remain.
  EXPECT_TRUE(s.IsDirectory(u"C:\\qv\\Program\\sub"));

  // Without the remove-directories flag the emptied folders stay.
  RemoveInstallEntry(s, u"C:\\qv\\Other", {}, false, false, false);
  EXPECT_FALSE(s.Has(u"C:\\qv\\Other\\c.dll"));
  EXPECT_TRUE(s.IsDirectory(u"C:\\qv\\Other"));
  // The second call finds the emptied folder and removes it, now that remove_directories is true.
  RemoveInstallEntry(s, u"C:\\qv\\Other", {}, false, true, false);
  EXPECT_FALSE(s.Has(u"C:\\qv\\Other"));

  // Missing entries and an empty path do nothing.
  auto before = s.Changes();
  RemoveInstallEntry(s, u"C:\\qv\\missing", {}, true, true, false);
  RemoveInstallEntry(s, u"C:\\qv\\missing.exe", {}, false, false, true);
  RemoveInstallEntry(s, u"", {}, true, true, false);
  EXPECT_EQ(s.Changes(), before);
}

}  // namespace

}  // namespace qv::install
