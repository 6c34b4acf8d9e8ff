/*
 * Exercises the install journal against a test prefix: its text format both ways and the texts it
 * must refuse, completing a journal left by an install stopped among its renames, staying inside
 * the install folder even when a link leads out, and the updater finding the folder from its own
 * program path. Each test that touches files builds its folder with Write and In, writes a journal
 * with install_journal::write and then checks the files after complete or complete_for_product.
 */
#include "common/install_journal/install_journal.h"

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "tests/support/test_prefix.h"

namespace {

using install_journal::step;

// The install folder every test uses; the helpers turn it into a native path, so it needs no real
// drive.
constexpr char16_t kDir[] = u"C:\\App";

std::string Read(const std::u16string& path) { return qv_test::read_file(platform::to_native_path(path)); }
// Creates the parent folders first, so a nested path such as Program\SDK\c.h.qvinstall-new can be
// written into an empty folder.
void Write(const std::u16string& path, const std::string& content) {
  platform::create_directory_tree(platform::path_folder(path));
  qv_test::write_file(platform::to_native_path(path), content);
}
std::u16string In(const char16_t* relative) { return platform::path_join_unlimited(kDir, relative); }

TEST(InstallJournal, FormatAndParseRoundTripAndRefuseUnsafeText) {
  // Three kinds of step: a plain rename, one whose path is not ASCII (it must survive the UTF-8
  // text) and a removal with an empty staged path.
  std::vector<step> steps = {{false, u"Program\\a.dll.qvinstall-new", u"Program\\a.dll"},
                             {false, u"Program\\SDK\\数据.bin.qvinstall-new", u"Program\\SDK\\数据.bin"},
                             {true, {}, u"Program\\old.dll"}};
  auto parsed = install_journal::parse(install_journal::format(steps));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[1].target, steps[1].target);
  EXPECT_TRUE((*parsed)[2].remove);
  // A journal with only its first line is valid and gives an empty list, not nullopt.
  EXPECT_TRUE(install_journal::parse("QVInstallJournal 1\n")->empty());

  // Each text is refused for a different reason: empty, wrong version, no final line break,
  // missing field, unknown kind, ".." components, absolute, root-relative, drive, drive-relative,
  // empty path, empty component.
  const char* refused[] = {
      "",
      "QVInstallJournal 2\n",
      "QVInstallJournal 1\nR\ta\tb",  // cut short: no final line break
      "QVInstallJournal 1\nR\ta\n",   // a rename without its target
      "QVInstallJournal 1\nX\ta\n",
      "QVInstallJournal 1\nD\t..\\..\\etc\\passwd\n",
      "QVInstallJournal 1\nD\tProgram\\..\\..\\x\n",
      "QVInstallJournal 1\nD\t/etc/passwd\n",
      "QVInstallJournal 1\nD\t\\Windows\\x\n",
      "QVInstallJournal 1\nR\ta\tC:\\Windows\\x\n",
      "QVInstallJournal 1\nR\tC:x\tb\n",
      "QVInstallJournal 1\nD\t\n",
      "QVInstallJournal 1\nD\ta\\\\b\n",
  };
  // The text is streamed into the failure message, so a failing case names itself.
  for (const char* text : refused) EXPECT_FALSE(install_journal::parse(text).has_value()) << text;
}

TEST(InstallJournal, CompletesRenamesLeftByAStoppedInstall) {
  qv_test::test_prefix prefix;
  // Before any journal is written there is nothing to complete.
  EXPECT_EQ(install_journal::complete(kDir), install_journal::completion::none);
  // Stopped after the first rename: a.dll is new, b.dll still staged, old.dll still there.
  Write(In(u"Program\\a.dll"), "new a");
  Write(In(u"Program\\b.dll"), "old b");
  Write(In(u"Program\\b.dll.qvinstall-new"), "new b");
  Write(In(u"Program\\SDK\\c.h.qvinstall-new"), "new c");
  Write(In(u"Program\\old.dll"), "old");
  // Stopped after the first rename: a.dll is done and its staged file gone, b.dll still needs its
  // rename, c.h has no old file and old.dll is not yet removed.
  ASSERT_TRUE(install_journal::write(kDir, {{false, u"Program\\a.dll.qvinstall-new", u"Program\\a.dll"},
                                            {false, u"Program\\b.dll.qvinstall-new", u"Program\\b.dll"},
                                            {false, u"Program\\SDK\\c.h.qvinstall-new", u"Program\\SDK\\c.h"},
                                            {true, {}, u"Program\\old.dll"}}));
  EXPECT_TRUE(install_journal::exists(kDir));
  // The journal's own temporary name must not be left behind once write has renamed it into place.
  EXPECT_FALSE(platform::path_exists(In(u"QVInstall.journal.qvinstall-new")));

  // a.dll counts as done because its staged file is missing, b.dll is replaced, c.h is created and
  // old.dll is deleted.
  EXPECT_EQ(install_journal::complete(kDir), install_journal::completion::completed);
  EXPECT_EQ(Read(In(u"Program\\a.dll")), "new a");
  EXPECT_EQ(Read(In(u"Program\\b.dll")), "new b");
  EXPECT_EQ(Read(In(u"Program\\SDK\\c.h")), "new c");
  EXPECT_FALSE(platform::path_exists(In(u"Program\\b.dll.qvinstall-new")));
  EXPECT_FALSE(platform::path_exists(In(u"Program\\old.dll")));
  EXPECT_FALSE(install_journal::exists(kDir));
  // Done is done: a second completion finds nothing.
  EXPECT_EQ(install_journal::complete(kDir), install_journal::completion::none);
}

TEST(InstallJournal, NeverActsOutsideTheInstallFolder) {
  qv_test::test_prefix prefix;
  // A planted journal whose paths lead through a link to another folder.
  Write(u"C:\\Victim\\keep.txt", "keep");
  Write(u"C:\\Victim\\x.qvinstall-new", "planted");
  platform::create_directory_tree(kDir);
  // A link inside the install folder to a folder outside it, so both steps' paths resolve outside.
  ASSERT_TRUE(qv_test::make_symlink(platform::to_native_path(u"C:\\Victim").c_str(),
                                    platform::to_native_path(In(u"link")).c_str()));
  ASSERT_TRUE(install_journal::write(
      kDir, {{true, {}, u"link\\keep.txt"}, {false, u"link\\x.qvinstall-new", u"link\\keep.txt"}}));
  // Skipped steps do not make the completion fail: the journal still ends completed and deleted.
  EXPECT_EQ(install_journal::complete(kDir), install_journal::completion::completed);
  // keep.txt is neither removed nor overwritten by the staged file.
  EXPECT_EQ(Read(u"C:\\Victim\\keep.txt"), "keep");
  // A journal that is not ours is dropped without acting on it.
  Write(In(u"QVInstall.journal"), "QVInstallJournal 1\nD\t..\\Victim\\keep.txt\n");
  EXPECT_EQ(install_journal::complete(kDir), install_journal::completion::none);
  EXPECT_FALSE(install_journal::exists(kDir));
  EXPECT_EQ(Read(u"C:\\Victim\\keep.txt"), "keep");
}

TEST(InstallJournal, TheUpdaterFindsTheFolderFromItsOwnPath) {
  qv_test::test_prefix prefix;
  Write(In(u"Program\\QVBexmere.exe.qvinstall-new"), "new client");
  Write(In(u"Program\\QVBexmere.exe"), "old client");
  ASSERT_TRUE(install_journal::write(
      kDir, {{false, u"Program\\QVBexmere.exe.qvinstall-new", u"Program\\QVBexmere.exe"}}));
  // The updater's path lies in kDir\Program, so complete_for_product derives kDir from it and
  // carries out that journal.
  install_journal::complete_for_product(In(u"Program\\QVBexmereLiveUD.exe"));
  EXPECT_EQ(Read(In(u"Program\\QVBexmere.exe")), "new client");
  EXPECT_FALSE(install_journal::exists(kDir));
}

}  // namespace
