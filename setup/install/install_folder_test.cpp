/*
 * Table tests of CheckInstallFolder. The first runs over a FakeInstallSystem set up with a Windows
 * folder layout and covers each verdict, both those decided from the text alone and those decided
 * by comparing folders. The second runs on the platform's own InstallSystem inside a test prefix,
 * with real native folders and symbolic links, so that link resolution and the prefix's own
 * folders take part. Each failing case prints its folder in UTF-8.
 */
#include "setup/install/install_folder.h"

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "tests/support/fake_install_system.h"
#include "tests/support/test_prefix.h"

namespace qv::install {

namespace {

using V = InstallFolderVerdict;

TEST(InstallFolder, RulesOnAWindowsLayout) {
  FakeInstallSystem s;
  SetUpWindowsFolders(s);
  const struct {
    const char16_t* folder;
    V verdict;
  } cases[] = {
      {u"C:\\Program Files\\Tovrin\\QVBexmere", V::kUsable},
      {u"D:\\Apps\\QVBexmere\\", V::kUsable},
      {u"C:\\QVBexmere", V::kUsable},
      {u"C:\\Program Files\\..\\Games\\Q", V::kUsable},
      {u"C:\\Users\\u\\Apps\\Q", V::kUsable},
      {u"C:\\Windows2", V::kUsable},
      {u"/opt/qv", V::kUsable},
      {u"", V::kEmpty},
      {u"   ", V::kEmpty},
      {u"Apps\\Q", V::kNotAbsolute},
      {u"C:Apps", V::kNotAbsolute},
      {u"\\\\server\\share\\Q", V::kNetwork},
      {u"C:\\..\\..\\..\\tmp", V::kClimbsAboveRoot},
      {u"C:\\a\\..\\..\\b", V::kClimbsAboveRoot},
      {u"C:\\", V::kDriveRoot},
      {u"C:", V::kDriveRoot},
      {u"D:\\", V::kDriveRoot},
      {u"c:/", V::kDriveRoot},
      {u"C:\\Apps\\..", V::kDriveRoot},
      {u"/", V::kDriveRoot},
      {u"\\", V::kDriveRoot},
      {u"C:\\Windows", V::kSystemFolder},
      {u"c:\\windows\\system32\\Q", V::kSystemFolder},
      {u"C:\\Users", V::kSystemFolder},
      {u"C:\\Users\\u", V::kSystemFolder},
      {u"C:\\Users\\bob\\", V::kSystemFolder},
      {u"C:\\Users\\Public", V::kSystemFolder},
      {u"C:\\Program Files", V::kSystemFolder},
      {u"C:\\ProgramData", V::kSystemFolder},
      {u"C:\\Users\\u\\Desktop", V::kSystemFolder},
      {u"C:\\Users\\Public\\Desktop", V::kSystemFolder},
      {u"C:\\Program Files\\Tovrin\\..", V::kSystemFolder},
      {u"/usr/local/qv", V::kSystemFolder},
      {u"/etc", V::kSystemFolder},
      {u"/home", V::kSystemFolder},
      {u"/home/bob", V::kSystemFolder},
      {u"/tmp", V::kSystemFolder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckInstallFolder(s, c.folder), c.verdict) << platform::utf16_to_utf8(c.folder);
  }
  // Only a phrase of the message is checked, not its full wording.
  EXPECT_NE(DescribeInstallFolderVerdict(V::kDriveRoot, u"C:\\").find(u"root of a drive"),
            std::u16string::npos);
}

// On the platform: the prefix's drives, its own state folders, native paths and links.
TEST(InstallFolder, PrefixDrivesNativePathsAndLinks) {
  // root() and path() of the prefix object give native paths; the folders and links below are made
  // inside it.
  qv_test::test_prefix prefix;
  InstallSystem& s = GetPlatformInstallSystem();
  platform::create_directory_tree(u"C:\\Program Files\\Tovrin");
  platform::create_directory_tree(u"C:\\Data");
  // A native folder outside the prefix (removed again below).
  const std::string outside = prefix.root() + "-outside";
  platform::make_folders(outside + "/native");
  const std::string root = prefix.root();
  const std::string windows = platform::to_native_path(s.GetCsidlFolder(platform::csidl::windows));
  ASSERT_FALSE(s.GetCsidlFolder(platform::csidl::windows).empty());
  // The Windows folder is created so that the link to it has an existing target for FinalPath to
  // resolve.
  platform::make_folders(windows);
  platform::make_folders(prefix.path("drive_c/Links"));
  ASSERT_TRUE(qv_test::make_symlink(windows.c_str(), prefix.path("drive_c/Links/win").c_str()));
  // This link to "/" is expected to give kDriveRoot, since "/" is always among the drive roots.
  ASSERT_TRUE(qv_test::make_symlink("/", prefix.path("drive_c/Links/top").c_str()));
  ASSERT_TRUE(
      qv_test::make_symlink(prefix.path("drive_c/Data").c_str(), prefix.path("drive_c/Links/data").c_str()));

  // Converts the native UTF-8 paths of the prefix into the UTF-16 that CheckInstallFolder takes.
  auto w = [](const std::string& text) { return platform::utf8_to_utf16(text); };
  const struct {
    std::u16string folder;
    V verdict;
  } cases[] = {
      {u"C:\\Program Files\\Tovrin\\QVBexmere", V::kUsable},
      {u"C:\\", V::kDriveRoot},
      {w(prefix.path("drive_c")), V::kDriveRoot},    // the drive's folder by its native name
      {w(root), V::kSystemFolder},                   // the prefix itself
      {w(prefix.path("system")), V::kSystemFolder},  // its registry hives
      {w(prefix.path("run/x")), V::kSystemFolder},   // its runtime files
      {w(prefix.path("scratch/QV")), V::kUsable},    // a folder of its own in the prefix
      {w(outside + "/native/QV"), V::kUsable},       // a native folder of its own
      {w(outside + "/native/../../../../../../../../../../.."), V::kClimbsAboveRoot},
      {w(outside + "/native/QV/.."), V::kUsable},
      {u"C:\\Links\\win", V::kSystemFolder},  // a link to the Windows folder
      {u"C:\\Links\\win\\QV", V::kSystemFolder},
      {u"C:\\Links\\top", V::kDriveRoot},  // a link to the machine's root
      {u"C:\\Links\\data\\QV", V::kUsable},
      {w(windows), V::kSystemFolder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckInstallFolder(s, c.folder), c.verdict) << platform::utf16_to_utf8(c.folder);
  }
  // Removes the folder made outside the prefix.
  platform::remove_tree(outside);
}

}  // namespace

}  // namespace qv::install
