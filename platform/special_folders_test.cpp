/*
 * Checks that each CSIDL and known folder gives a fixed "C:\..." path under a fresh test prefix,
 * that the folder exists on disk below the prefix's drive_c, and that to_native_path maps the path
 * back to it. Each test creates a test_prefix first and, where user folders appear, sets user_name
 * so the paths are predictable. The last test unsets the prefix variable and points HOME,
 * XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR into the test prefix, so the XDG branch runs without
 * touching the real home.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/settings.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// Sets an environment variable for one scope and puts the old state back.
class env_guard {
 public:
  // An empty value unsets the variable rather than setting it to empty; the old value is kept as
  // an optional, so a variable that was absent is removed again on exit.
  env_guard(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~env_guard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Checks existence with stat directly, so the platform layer's own path mapping plays no part in
// the result.
bool native_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(SpecialFolders, EveryCsidlMapsIntoThePrefixAndExists) {
  qv_test::test_prefix prefix;
  ASSERT_TRUE(set_prefix_setting("user_name", "tester"));
  struct row {
    int id;
    const char* windows;
    const char* native;  // below the prefix
  };
  // The last row ORs in flag_create to show it is ignored: it gives the same folder as
  // desktop_directory alone.
  const row rows[] = {
      {csidl::programs, "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
       "drive_c/users/tester/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"},
      {csidl::desktop_directory, "C:\\users\\tester\\Desktop", "drive_c/users/tester/Desktop"},
      {csidl::common_programs, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
       "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"},
      {csidl::common_desktop_directory, "C:\\users\\Public\\Desktop", "drive_c/users/Public/Desktop"},
      {csidl::appdata, "C:\\users\\tester\\AppData\\Roaming", "drive_c/users/tester/AppData/Roaming"},
      {csidl::local_appdata, "C:\\users\\tester\\AppData\\Local", "drive_c/users/tester/AppData/Local"},
      {csidl::common_appdata, "C:\\ProgramData", "drive_c/ProgramData"},
      {csidl::windows, "C:\\windows", "drive_c/windows"},
      {csidl::system, "C:\\windows\\system32", "drive_c/windows/system32"},
      {csidl::program_files, "C:\\Program Files", "drive_c/Program Files"},
      {csidl::common_documents, "C:\\users\\Public\\Documents", "drive_c/users/Public/Documents"},
      {csidl::desktop_directory | csidl::flag_create, "C:\\users\\tester\\Desktop",
       "drive_c/users/tester/Desktop"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(utf16_to_utf8(special_folder(r.id)), r.windows) << r.id;
    EXPECT_TRUE(native_dir(prefix.path(r.native))) << r.native;
    // Requesting the folder is what creates it, and to_native_path must lead back to the same
    // directory below the prefix.
    EXPECT_EQ(to_native_path(special_folder(r.id)), prefix.path(r.native));
  }
  std::u16string out;
  EXPECT_EQ(get_folder_path(csidl::system, out), 0u);
  EXPECT_EQ(utf16_to_utf8(out), "C:\\windows\\system32");
  // For an unknown number, get_folder_path returns E_INVALIDARG, while special_folder returns an
  // empty string and sets invalid_parameter.
  EXPECT_EQ(get_folder_path(0x7777, out), 0x80070057u);
  EXPECT_TRUE(special_folder(0x7777).empty());
  EXPECT_EQ(get_last_error(), win_error::invalid_parameter);
}

TEST(SpecialFolders, KnownFoldersByIdAndVersion) {
  qv_test::test_prefix prefix;
  ASSERT_TRUE(set_prefix_setting("user_name", "tester"));
  struct row {
    known_folder f;
    const char16_t* id;
    const char* windows;
  };
  const row rows[] = {
      {known_folder::program_data, u"{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}", "C:\\ProgramData"},
      {known_folder::local_app_data_low, u"{A520A1A4-1780-4FF6-BD18-167343C5AF16}",
       "C:\\users\\tester\\AppData\\LocalLow"},
      {known_folder::roaming_app_data, u"{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}",
       "C:\\users\\tester\\AppData\\Roaming"},
      {known_folder::quick_launch, u"{52A4F021-7B75-48A9-9F6B-4B87A210BC8F}",
       "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"},
      {known_folder::public_folder, u"{DFDF76A2-C82A-4D63-906A-5644AC457385}", "C:\\users\\Public"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(known_folder_id(r.f), std::u16string_view(r.id));
    // The ids are looked up after lowercasing, so matching ignores ASCII case.
    EXPECT_EQ(known_folder_from_id(ascii_lower(std::u16string_view(r.id))), r.f);
    auto path = known_folder_path(r.f);
    ASSERT_TRUE(path);
    EXPECT_EQ(utf16_to_utf8(*path), r.windows);
    EXPECT_TRUE(native_dir(to_native_path(*path)));
  }
  EXPECT_FALSE(known_folder_from_id(u"{00000000-0000-0000-0000-000000000000}"));
  // Windows XP has no known-folder function.
  ASSERT_TRUE(set_os_version(5, 1));
  EXPECT_FALSE(known_folder_path(known_folder::program_data));
  EXPECT_EQ(get_last_error(), win_error::proc_not_found);
  EXPECT_FALSE(special_folder(csidl::local_appdata).empty());
}

TEST(SpecialFolders, WindowsDirectoryIsThePrefixsWindowsFolderAndExists) {
  qv_test::test_prefix prefix;
  // No user name is set here, because the windows directory does not depend on the user.
  const std::u16string dir = windows_directory();
  EXPECT_EQ(dir, u"C:\\windows");
  EXPECT_EQ(dir, special_folder(csidl::windows));
  EXPECT_TRUE(is_directory(dir));
}

TEST(SpecialFolders, TempPathEndsWithASeparatorAndExists) {
  qv_test::test_prefix prefix;
  ASSERT_TRUE(set_prefix_setting("user_name", "tester"));
  std::u16string t = temp_path();
  // temp_path ends with a backslash, and the folder below it is created.
  EXPECT_EQ(utf16_to_utf8(t), "C:\\users\\tester\\AppData\\Local\\Temp\\");
  EXPECT_TRUE(native_dir(prefix.path("drive_c/users/tester/AppData/Local/Temp")));
}

TEST(SpecialFolders, WithoutPrefixUserFoldersFollowXdg) {
  qv_test::test_prefix prefix;  // keeps the test away from the real home
  const std::string home = prefix.path("home");
  env_guard h("HOME", home), c("XDG_CONFIG_HOME", home + "/cfg"), d("XDG_DATA_HOME", home + "/data"),
      t("TMPDIR", home + "/tmp");
  // A desktop name other than "Desktop" proves that user-dirs.dirs is read and $HOME is expanded;
  // documents has no entry and falls back to $HOME/Documents.
  qv_test::write_file(home + "/cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // Created after the other guards, so it is destroyed first and the prefix variable comes back
  // before HOME and the XDG variables do.
  env_guard no_prefix("QV_PREFIX", "");
  EXPECT_EQ(utf16_to_utf8(special_folder(csidl::desktop_directory)), home + "/Schreibtisch");
  EXPECT_EQ(utf16_to_utf8(special_folder(csidl::appdata)), home + "/cfg");
  EXPECT_EQ(utf16_to_utf8(special_folder(csidl::local_appdata)), home + "/data");
  EXPECT_EQ(utf16_to_utf8(special_folder(csidl::personal)), home + "/Documents");
  // Machine-wide folders lie under XDG_DATA_HOME's qv-platform/drive_c, while the start menu lies
  // under XDG_CONFIG_HOME.
  EXPECT_EQ(utf16_to_utf8(special_folder(csidl::system)),
            home + "/data/qv-platform/drive_c/windows/system32");
  EXPECT_EQ(utf16_to_utf8(special_folder(csidl::programs)),
            home + "/cfg/Microsoft/Windows/Start Menu/Programs");
  EXPECT_EQ(utf16_to_utf8(temp_path()), home + "/tmp/");
  EXPECT_TRUE(native_dir(home + "/Schreibtisch"));
}

}  // namespace
}  // namespace platform
