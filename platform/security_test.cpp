/*
 * Tests grant_full_access for "Everyone" on a folder tree in the prefix: the mode bits of folders
 * and files, a symbolic link whose target lies outside, and the error codes for missing paths and
 * an unknown trustee, each also left as the last error.
 */
#include "platform/security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// lstat reports a link's own mode rather than its target's; 0 when the path cannot be read.
mode_t mode_of(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(Security, EveryoneGetsFullAccessBelowTheFolder) {
  qv_test::test_prefix prefix;
  const std::string dir = prefix.path("drive_c/Program Files/Tovrin");
  qv_test::write_file(dir + "/Program/QVBexmere.exe", "x");
  qv_test::write_file(dir + "/Profiles/config.ini", "x");
  ASSERT_EQ(::chmod((dir + "/Program/QVBexmere.exe").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir + "/Profiles/config.ini").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir + "/Profiles").c_str(), 0700), 0);
  const std::string outside = prefix.path("outside.txt");
  qv_test::write_file(outside, "x");
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link").c_str()), 0);

  // Path and trustee are given in other case than the folder and "Everyone".
  EXPECT_EQ(grant_full_access(u"C:\\program files\\tovrin", u"everyone"), 0u);
  struct row {
    std::string path;
    mode_t mode;
  };
  // Folders become 02777; the 0700 program gains rw for group and others and keeps execute (0711 |
  // 0066 = 0777), while the 0600 file becomes 0666 without execute.
  const row rows[] = {
      {dir, 02777},
      {dir + "/Program", 02777},
      {dir + "/Profiles", 02777},
      {dir + "/Program/QVBexmere.exe", 0711 | 0066},
      {dir + "/Profiles/config.ini", 0666},
      {outside, 0600},  // a link's target outside is left alone
  };
  for (const auto& r : rows) EXPECT_EQ(mode_of(r.path) & 07777, r.mode) << r.path;
}

TEST(Security, MissingFolderAndUnknownTrustee) {
  qv_test::test_prefix prefix;
  struct row {
    const char16_t* path;
    const char16_t* trustee;
    std::uint32_t code;
  };
  // A missing last component gives 2, a missing parent folder 3, an empty path 3; "Guests" gives
  // 1332.
  const row rows[] = {
      {u"C:\\not yet", u"Everyone", win_error::file_not_found},
      {u"C:\\not\\yet", u"Everyone", win_error::path_not_found},
      {u"C:\\", u"Guests", 1332},
      {u"", u"Everyone", win_error::path_not_found},
  };
  qv_test::write_file(prefix.path("drive_c/keep"), "x");
  for (const auto& r : rows) {
    EXPECT_EQ(grant_full_access(r.path, r.trustee), r.code);
    EXPECT_EQ(get_last_error(), r.code);
  }
}

}  // namespace
}  // namespace platform
