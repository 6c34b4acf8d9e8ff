/*
 * Checks the derived paths against fixed expected strings and the two-component drop of
 * install_dir_of, including a forward-slash path and a bare file name. It also checks the length
 * and order of the self-copy list.
 */
#include "updater/paths.h"

#include <gtest/gtest.h>

namespace qv::updater {
namespace {

TEST(UpdaterPaths, DerivedFromTempProductAndVersion) {
  // This temp path ends in a separator and the second case's does not; both must give exactly one
  // separator before the work folder.
  auto p = derive_paths(u"C:\\Users\\u\\AppData\\Local\\Temp\\", u"Prod", u"1.2.3.4");
  EXPECT_EQ(p.work_dir, u"C:\\Users\\u\\AppData\\Local\\Temp\\Prod_LiveUD_1.2.3.4");
  EXPECT_EQ(p.temp_exe_path, u"C:\\Users\\u\\AppData\\Local\\Temp\\Prod_LiveUD_1.2.3.4\\QVBexmereLiveUD.exe");
  EXPECT_EQ(p.setup_path, u"C:\\Users\\u\\AppData\\Local\\Temp\\Prod_LiveUD_1.2.3.4\\ProdSetup.exe");
  EXPECT_EQ(p.setup_tmp_path, u"C:\\Users\\u\\AppData\\Local\\Temp\\Prod_LiveUD_1.2.3.4\\ProdSetup.exe.tmp");
  EXPECT_EQ(p.description_path,
            u"C:\\Users\\u\\AppData\\Local\\Temp\\Prod_LiveUD_1.2.3.4\\QVBexmereLiveUD.xml");
  auto q = derive_paths(u"C:\\T", u"Q", u"2.0.0.0");
  EXPECT_EQ(q.work_dir, u"C:\\T\\Q_LiveUD_2.0.0.0");
}

TEST(UpdaterPaths, InstallDirDropsTwoComponents) {
  const std::pair<const char16_t*, const char16_t*> rows[] = {
      {u"C:\\Program Files\\Bexmere\\Program\\QVBexmere.exe", u"C:\\Program Files\\Bexmere"},
      {u"C:\\B\\Program\\QVBexmere.exe", u"C:\\B"},
      {u"/opt/bex/Program/QVBexmere.exe", u"/opt/bex"},
      {u"QVBexmere.exe", u""},
  };
  // A module with no folder at all gives an empty install directory rather than an error.
  for (const auto& [module, dir] : rows) EXPECT_EQ(install_dir_of(module), dir);
}

TEST(UpdaterPaths, SelfCopyListOrder) {
  // Positions are checked, not only membership, since the list is copied in this order.
  ASSERT_EQ(std::size(self_copy_files), 12u);
  EXPECT_EQ(self_copy_files[0], u"msvcp90.dll");
  EXPECT_EQ(self_copy_files[6], u"qvstat4.dll");
  EXPECT_EQ(self_copy_files[11], u"QVBexmereLiveUD.exe");
}

}  // namespace
}  // namespace qv::updater
