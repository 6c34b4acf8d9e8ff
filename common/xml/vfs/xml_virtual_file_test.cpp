/*
 * Mounts a packed archive over a folder and loads files through the virtual file system. The DOM
 * parser must read both packed and plain disk files, and must fail and leave no result on
 * malformed, truncated or missing ones. The disk loader must not read the packed files.
 */
#include <gtest/gtest.h>

#include <string>

#include "QVFSIO.h"
#include "common/xml/xml_dom_parser.h"
#include "platform/text.h"
#include "sdk/vfs/pack/xar_pack.h"
#include "tests/support/test_prefix.h"

namespace qv::xml {
namespace {

std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

class XmlVirtualFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVFS_Init(), 0); }
  void TearDown() override { QVFS_Uninit(); }
  qv_test::test_prefix prefix_;
};

TEST_F(XmlVirtualFile, ReadsFromPackedFilesAndFromDisk) {
  std::string big = "<pkg>";
  for (int i = 0; i < 2000; ++i) big += "<f n='" + std::to_string(i) + "'/>";
  big += "</pkg>";
  const std::string folder = prefix_.path("Xar/Setup");
  ASSERT_TRUE(vfs::write_xar(folder + ".xar",
                             {{"layout/a.xml", big}, {"bad.xml", "<a><b></a>"}, {"cut.xml", "<a><b/>"}}));
  // Paths under folder now resolve into the archive written above.
  ASSERT_EQ(QVFS_MountDir(w(folder).c_str(), (u"xar@file://" + w(folder) + u".xar$").c_str(), 0, 0), 0);
  qv_test::write_file(prefix_.path("plain.xml"), "<plain x='1'/>");

  xml_dom_parser narrow;
  // The 2000 children show that the whole packed file was read, and the document records the path
  // as given.
  ASSERT_TRUE(narrow.load_from_virtual_file(w(folder + "/layout/a.xml")));
  ASSERT_NE(narrow.result(), nullptr);
  EXPECT_EQ(narrow.result()->child_count(), 2000u);
  EXPECT_EQ(narrow.result()->document()->path(), w(folder + "/layout/a.xml"));

  wxml_dom_parser wide;
  ASSERT_TRUE(wide.load_from_virtual_file(w(prefix_.path("plain.xml"))));
  EXPECT_EQ(wide.result()->xml(), "<plain  x='1' />");

  // bad.xml closes its tags out of order, and cut.xml ends with its root still open.
  for (const std::string& name :
       {folder + "/bad.xml", folder + "/cut.xml", folder + "/missing.xml", prefix_.path("missing.xml")}) {
    EXPECT_FALSE(wide.load_from_virtual_file(w(name))) << name;
    EXPECT_EQ(wide.result(), nullptr) << name;
  }
  // The disk loader does not see into packed files.
  EXPECT_FALSE(narrow.load_from_file(w(folder + "/layout/a.xml")));
}

}  // namespace
}  // namespace qv::xml
