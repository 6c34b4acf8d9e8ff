/*
 * Tests the QVFS_ calls against archives written by write_xar. Files under a mounted folder come
 * from the archive and all others from disk. Broken archives and unsafe entry names yield no
 * content, entry names are normalised or rejected, and bad arguments are refused. Each VfsTest
 * calls QVFS_Init in SetUp and QVFS_Uninit in TearDown, so mounts never carry over between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVFSIO.h"
#include "platform/text.h"
#include "sdk/vfs/pack/xar_pack.h"
#include "sdk/vfs/xar_archive.h"
#include "tests/support/test_prefix.h"

namespace {

// Converts UTF-8 test paths to the UTF-16 the QVFS_ calls take.
std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// Reads a whole file the way callers do: IsEOF / ReadFile in fixed blocks.
bool read_all(const std::u16string& path, std::string& out, std::size_t block = 16384) {
  QVFS_FILE f = QVFS_OpenFile(path.c_str(), u"rb");
  if (!f) return false;
  out.clear();
  std::vector<char> buf(block);
  // Caps the loop at 100000 rounds, so an IsEOF that never turns 1 fails the comparison instead of
  // hanging the test.
  int guard = 0;
  while (!QVFS_IsEOF(f) && ++guard < 100000) {
    int64_t n = QVFS_ReadFile(f, buf.data(), buf.size());
    // A read error ends the loop early. The function still returns true, because its result only
    // reports whether the open succeeded.
    if (n < 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  QVFS_CloseFile(f);
  return true;
}

class VfsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVFS_Init(), 0); }
  void TearDown() override { QVFS_Uninit(); }
  std::string mount_xar(const std::string& folder,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string xar = folder + ".xar";
    EXPECT_TRUE(vfs::write_xar(xar, entries));
    EXPECT_EQ(QVFS_MountDir(w(folder).c_str(), (u"xar@file://" + w(xar) + u"$").c_str(), 0, 0), 0);
    return xar;
  }
  qv_test::test_prefix prefix_;
};

TEST_F(VfsTest, ReadsUnderAMountComeFromThePackedFile) {
  const std::string big(40000, 'x');
  // The capital X and the doubled slash are deliberate. path_key makes the path absolute,
  // normalises it and lower-cases it, so the rows below spelled with backslashes, doubled slashes,
  // other case or "./" all reach the same entry.
  const std::string pkg = prefix_.path("work/Xar") + "//BasicControls";
  mount_xar(
      pkg,
      {{"onload.lua", "print('hi')"}, {"layout/Main/main.xml", "<a/>"}, {"big.bin", big}, {"empty.txt", ""}});
  struct row {
    std::string path;
    std::string content;
  } rows[] = {
      {pkg + "/onload.lua", "print('hi')"},
      {pkg + "\\layout\\Main\\main.xml", "<a/>"},
      {pkg + "//layout//main//MAIN.XML", "<a/>"},
      {prefix_.path("work/xar/basiccontrols/./layout/Main/main.xml"), "<a/>"},
      {pkg + "/big.bin", big},
      {pkg + "/empty.txt", ""},
  };
  for (const row& r : rows) {
    // A block of 40000 equals big.bin's size, so one read consumes it exactly and must still set
    // the end-of-file flag. A block of 65536 is larger than the file.
    for (std::size_t block : {std::size_t(1), std::size_t(16384), std::size_t(40000), std::size_t(65536)}) {
      // One-byte blocks are used only for short files, keeping the read loop small.
      if (block == 1 && r.content.size() > 100) continue;
      std::string got;
      ASSERT_TRUE(read_all(w(r.path), got, block)) << r.path;
      EXPECT_EQ(got, r.content) << r.path << " block " << block;
    }
  }
  EXPECT_EQ(QVFS_FileExists(w(pkg + "/missing.lua").c_str()), 0);
  // A folder inside the archive, and the mount folder itself (an empty relative name), are not
  // files.
  EXPECT_EQ(QVFS_FileExists(w(pkg + "/layout").c_str()), 0) << "a folder is not a file";
  EXPECT_EQ(QVFS_FileExists(w(pkg).c_str()), 0);
}

TEST_F(VfsTest, OtherPathsReadFromDiskAndTheMountHidesTheFolder) {
  const std::string pkg = prefix_.path("work/Xar/QVBexmereSetup");
  qv_test::write_file(prefix_.path("work/Xar/other.txt"), "on disk");
  qv_test::write_file(pkg + "/only_on_disk.lua", "disk");
  // The mount hides only_on_disk.lua, although it exists on disk. other.txt sits beside the mount
  // folder and is not under it, because the path must continue with '/' after the folder key.
  mount_xar(pkg, {{"onload.lua", "packed"}});
  std::string got;
  ASSERT_TRUE(read_all(w(prefix_.path("work/Xar/other.txt")), got));
  EXPECT_EQ(got, "on disk");
  EXPECT_FALSE(read_all(w(pkg + "/only_on_disk.lua"), got)) << "under a mount only the packed file counts";
  ASSERT_TRUE(read_all(w(pkg + "/onload.lua"), got));
  EXPECT_EQ(got, "packed");
  EXPECT_EQ(QVFS_OpenFile(w(prefix_.path("work/nothing.txt")).c_str(), u"rb"), nullptr);
  // Disk paths open only when they are regular files, so a folder gives null.
  EXPECT_EQ(QVFS_OpenFile(w(prefix_.path("work/Xar")).c_str(), u"rb"), nullptr) << "a folder on disk";

  // After Uninit the mount is gone and the disk shows through.
  QVFS_Uninit();
  // Init again so the rest of the test and TearDown work in an initialised state; Uninit has
  // already cleared the mount.
  QVFS_Init();
  ASSERT_TRUE(read_all(w(pkg + "/only_on_disk.lua"), got));
  EXPECT_EQ(got, "disk");
}

// Archives load lazily at the first open, so mounting a broken one succeeds and only the opens
// fail.
TEST_F(VfsTest, BrokenArchivesFailTheOpen) {
  const std::string good = prefix_.path("good.xar");
  ASSERT_TRUE(vfs::write_xar(good, {{"onload.lua", std::string(5000, 'a')}, {"b.lua", "bbb"}}));
  const std::string bytes = qv_test::read_file(good);
  ASSERT_GT(bytes.size(), 100u);
  struct row {
    const char* name;
    std::string content;
  } rows[] = {
      {"empty", ""},
      {"garbage", std::string(3000, '\x5a')},
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"flipped",
       [&] {
         std::string s = bytes;
         // Flips bits in bytes 40 to 199, damaging the archive while keeping its length.
         for (std::size_t i = 40; i < 200 && i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ 0xA5);
         return s;
       }()},
  };
  for (const row& r : rows) {
    const std::string folder = prefix_.path(std::string("pkg_") + r.name);
    qv_test::write_file(folder + ".xar", r.content);
    ASSERT_EQ(QVFS_MountDir(w(folder).c_str(), (u"xar@file://" + w(folder) + u".xar$").c_str(), 0, 0), 0);
    EXPECT_EQ(QVFS_OpenFile(w(folder + "/onload.lua").c_str(), u"rb"), nullptr) << r.name;
    EXPECT_EQ(QVFS_OpenFile(w(folder + "/b.lua").c_str(), u"rb"), nullptr) << r.name;
  }
  // A missing packed file: nothing under the folder opens.
  const std::string missing = prefix_.path("pkg_missing");
  // The missing archive is mounted without error; its load fails, so the mount has no archive and
  // every open under it fails.
  ASSERT_EQ(QVFS_MountDir(w(missing).c_str(), (u"xar@file://" + w(missing) + u".xar$").c_str(), 0, 0), 0);
  EXPECT_EQ(QVFS_OpenFile(w(missing + "/onload.lua").c_str(), u"rb"), nullptr);
}

TEST_F(VfsTest, UnsafeEntryNamesAreNeverServed) {
  const std::string pkg = prefix_.path("work/pkg");
  // Each name with "..", a leading slash or a drive is rejected by entry_key. fine.lua is still
  // served, so one bad entry does not spoil the whole archive.
  mount_xar(pkg, {{"../evil.lua", "evil1"},
                  {"/abs.lua", "evil2"},
                  {"a/../../up.lua", "evil3"},
                  {"C:/drive.lua", "evil4"},
                  {"fine.lua", "fine"}});
  struct row {
    std::string path;
  } rows[] = {{prefix_.path("work/evil.lua")}, {pkg + "/abs.lua"},  {pkg + "/../evil.lua"}, {pkg + "/up.lua"},
              {pkg + "/C:/drive.lua"},         {pkg + "/drive.lua"}};
  for (const row& r : rows) {
    std::string got;
    bool opened = read_all(w(r.path), got);
    // Either outcome passes, as long as no evil content is read.
    EXPECT_TRUE(!opened || got.find("evil") == std::string::npos) << r.path;
  }
  std::string got;
  ASSERT_TRUE(read_all(w(pkg + "/fine.lua"), got));
  EXPECT_EQ(got, "fine");
}

// Names are lower-cased, backslashes become '/', and "." and empty segments are dropped. A ".."
// segment, a leading '/' or '\', a drive colon, or a name that ends up empty is rejected. "..." is
// an ordinary name.
TEST(XarEntryKey, NormalisesOrRejects) {
  struct row {
    const char* name;
    const char* key;  // null: rejected
  } rows[] = {
      {"onload.lua", "onload.lua"},
      {"Layout\\Main.XML", "layout/main.xml"},
      {"./a//b/", "a/b"},
      {"../x", nullptr},
      {"a/../b", nullptr},
      {"/etc/passwd", nullptr},
      {"\\x", nullptr},
      {"C:x", nullptr},
      {"", nullptr},
      {"./", nullptr},
      {"a/..", nullptr},
      {"...", "..."},
  };
  for (const row& r : rows) {
    auto key = vfs::xar_archive::entry_key(r.name);
    if (r.key) {
      ASSERT_TRUE(key.has_value()) << r.name;
      EXPECT_EQ(*key, r.key) << r.name;
    } else {
      EXPECT_FALSE(key.has_value()) << r.name;
    }
  }
}

TEST_F(VfsTest, RejectsBadArguments) {
  const std::string folder = prefix_.path("p");
  const std::u16string dir = w(folder);
  struct row {
    std::u16string source;
  } rows[] = {{u""},
              {u"xar@file://"},
              {u"xar@file://$"},
              {u"zip@file://" + dir + u".xar$"},
              {u"xar@file://" + dir + u".xar"}};
  for (const row& r : rows) EXPECT_NE(QVFS_MountDir(dir.c_str(), r.source.c_str(), 0, 0), 0);
  EXPECT_NE(QVFS_MountDir(nullptr, u"xar@file://a$", 0, 0), 0);
  EXPECT_NE(QVFS_MountDir(u"", u"xar@file://a$", 0, 0), 0);

  qv_test::write_file(folder + "/f.txt", "x");
  // Only the modes "r" and "rb" are accepted.
  EXPECT_EQ(QVFS_OpenFile(w(folder + "/f.txt").c_str(), u"wb"), nullptr);
  EXPECT_EQ(QVFS_OpenFile(w(folder + "/f.txt").c_str(), nullptr), nullptr);
  EXPECT_EQ(QVFS_OpenFile(nullptr, u"rb"), nullptr);
  EXPECT_EQ(QVFS_ReadFile(nullptr, nullptr, 0), -1);
  EXPECT_EQ(QVFS_IsEOF(nullptr), 1);
  EXPECT_NE(QVFS_CloseFile(nullptr), 0);

  QVFS_Uninit();
  // After Uninit the state is no longer initialised, so mounting fails. TearDown's second Uninit
  // only clears an empty table.
  EXPECT_NE(QVFS_MountDir(dir.c_str(), (u"xar@file://" + dir + u".xar$").c_str(), 0, 0), 0)
      << "not initialised";
}

}  // namespace
