/*
 * Tests the emulated registry functions: hive names, string and DWORD values, case-insensitive
 * keys and value names, enumeration, missing keys and buffer limits, deleting values and subtrees,
 * machine-wide hive access, and writes from several processes at once. Each test opens its own
 * qv_test::test_prefix before touching the registry. The enumeration checks rely on the prefix
 * holding only what the test wrote. Results are compared with 0 for success or with a win_error
 * code.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// Key path shared by the value tests; later calls reach the same key with other case and extra
// backslashes.
constexpr std::u16string_view app_key = u"Software\\Ravelon Network\\QVBexmere";

TEST(Registry, HiveNames) {
  // One parse case: the text, whether case is ignored, and the hive expected (nullopt when the
  // text must be rejected).
  struct row {
    const char16_t* name;
    bool ignore_case;
    std::optional<reg_hive> hive;
  };
  // Full names match exactly unless ignore_case is set; abbreviations such as HKLM and the empty
  // name give nullopt even when case is ignored.
  const row rows[] = {
      {u"HKEY_CURRENT_USER", false, reg_hive::current_user},
      {u"HKEY_LOCAL_MACHINE", false, reg_hive::local_machine},
      {u"HKEY_CLASSES_ROOT", false, reg_hive::classes_root},
      {u"HKEY_USERS", false, reg_hive::users},
      {u"HKEY_CURRENT_CONFIG", false, reg_hive::current_config},
      {u"hkey_local_machine", false, std::nullopt},
      {u"hkey_local_machine", true, reg_hive::local_machine},
      {u"HKLM", true, std::nullopt},
      {u"", true, std::nullopt},
  };
  for (const auto& r : rows) {
    // The name is streamed as UTF-8 so that a failing row names itself.
    EXPECT_EQ(reg_hive_from_name(r.name, r.ignore_case), r.hive) << utf16_to_utf8(r.name);
  }
  EXPECT_EQ(reg_hive_name(reg_hive::classes_root), u"HKEY_CLASSES_ROOT");
}

TEST(Registry, StringsDwordsDefaultsAndCase) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(reg_set_string(reg_hive::current_user, app_key, u"Path", u"C:\\x\\QVBexmere.exe"), 0u);
  ASSERT_EQ(reg_set_dword(reg_hive::current_user, app_key, u"DesktopLink", 1), 0u);
  // Leading and trailing backslashes and other case still resolve to app_key; the empty value name
  // is the key's default value, and non-ASCII text checks the UTF-16 round trip.
  ASSERT_EQ(reg_set_string(reg_hive::current_user, u"\\software\\RAVELON network\\qvbexmere\\", u"", u"默认"),
            0u);

  std::u16string s;
  std::uint32_t n = 0;
  // Key and value name are read back with case that differs from how they were written.
  EXPECT_EQ(reg_get_string(reg_hive::current_user, u"SOFTWARE\\ravelon NETWORK\\QVBEXMERE", u"path", s), 0u);
  EXPECT_EQ(s, u"C:\\x\\QVBexmere.exe");
  EXPECT_EQ(reg_get_dword(reg_hive::current_user, app_key, u"desktoplink", n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(reg_get_string(reg_hive::current_user, app_key, u"", s), 0u);
  EXPECT_EQ(s, u"默认");

  // Overwrite changes the type too; names keep the case they were created with.
  ASSERT_EQ(reg_set_string(reg_hive::current_user, app_key, u"DESKTOPLINK", u"yes"), 0u);
  // The string written under DESKTOPLINK replaced the DWORD, so a DWORD read fails with
  // unsupported_type instead of converting "yes".
  EXPECT_EQ(reg_get_dword(reg_hive::current_user, app_key, u"DesktopLink", n), win_error::unsupported_type);
  std::vector<std::u16string> names;
  ASSERT_EQ(reg_enum_values(reg_hive::current_user, app_key, names), 0u);
  // Values are listed in creation order, not sorted, and DesktopLink keeps its first spelling
  // although the last write used DESKTOPLINK; the default value appears as "".
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Path", u"DesktopLink", u""}));
  // The result replaces what names held before; only the direct child of "software" is listed, in
  // the case of its first creation.
  ASSERT_EQ(reg_enum_subkeys(reg_hive::current_user, u"software", names), 0u);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Ravelon Network"}));

  // The same names in another hive are other values.
  EXPECT_EQ(reg_get_string(reg_hive::local_machine, app_key, u"Path", s), win_error::file_not_found);
}

// Checks failures and byte limits on reads; a failed read must leave the output string as it was.
TEST(Registry, MissingKeysValuesAndBufferLimits) {
  qv_test::test_prefix prefix;
  std::u16string s = u"untouched";
  struct row {
    const char16_t* key;
    const char16_t* name;
    std::size_t max_bytes;
    std::uint32_t code;
  };
  ASSERT_EQ(reg_set_string(reg_hive::current_user, u"A\\B", u"v", u"12345"), 0u);
  // max_bytes 0 reads without a limit; 12 bytes fits five UTF-16 units (10 bytes) plus a 2-byte
  // terminator, and 11 bytes gives more_data.
  const row rows[] = {
      {u"A\\B", u"v", 0, 0},
      {u"A\\B", u"v", 12, 0},  // five characters and the terminator
      {u"A\\B", u"v", 11, win_error::more_data},
      {u"A\\B", u"w", 0, win_error::file_not_found},
      {u"A\\C", u"v", 0, win_error::file_not_found},
  };
  for (const auto& r : rows) {
    // Reset before each row so the untouched check sees only this call's effect.
    s = u"untouched";
    EXPECT_EQ(reg_get_string(reg_hive::current_user, r.key, r.name, s, r.max_bytes), r.code) << r.max_bytes;
    EXPECT_EQ(s, r.code == 0 ? u"12345" : u"untouched");
  }
  // Opening ignores case, and the intermediate key "A" exists because writing under A\B created
  // the whole path.
  EXPECT_EQ(reg_open_key(reg_hive::current_user, u"a\\b"), 0u);
  EXPECT_EQ(reg_open_key(reg_hive::current_user, u"a"), 0u);
  EXPECT_EQ(reg_open_key(reg_hive::current_user, u"a\\b\\c"), win_error::file_not_found);
  // The empty path names no key and is refused instead of referring to the hive itself.
  EXPECT_EQ(reg_create_key(reg_hive::current_user, u""), win_error::invalid_parameter);
}

TEST(Registry, DeleteValuesAndTrees) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(reg_set_string(reg_hive::current_user, u"Run", u"QVBexmere", u"x"), 0u);
  // Deletion matches the value name without regard to case; a second delete and a delete under a
  // missing key both give file_not_found.
  EXPECT_EQ(reg_delete_value(reg_hive::current_user, u"run", u"qvbexmere"), 0u);
  EXPECT_EQ(reg_delete_value(reg_hive::current_user, u"Run", u"QVBexmere"), win_error::file_not_found);
  EXPECT_EQ(reg_delete_value(reg_hive::current_user, u"NoSuchKey", u"x"), win_error::file_not_found);
  EXPECT_EQ(reg_open_key(reg_hive::current_user, u"Run"), 0u);  // the key stays

  ASSERT_EQ(reg_set_string(reg_hive::current_user, u"T\\Sub\\Deep", u"a", u"1"), 0u);
  ASSERT_EQ(reg_set_string(reg_hive::current_user, u"T", u"b", u"2"), 0u);
  // These keys start with the same letter as T but are other keys; deleting "t" must remove T and
  // everything below it while leaving them.
  ASSERT_EQ(reg_set_string(reg_hive::current_user, u"T]sibling", u"c", u"3"), 0u);
  ASSERT_EQ(reg_set_string(reg_hive::current_user, u"TX", u"d", u"4"), 0u);
  EXPECT_EQ(reg_delete_key(reg_hive::current_user, u"t"), 0u);
  std::u16string s;
  EXPECT_EQ(reg_open_key(reg_hive::current_user, u"T\\Sub\\Deep"), win_error::file_not_found);
  EXPECT_EQ(reg_get_string(reg_hive::current_user, u"T", u"b", s), win_error::file_not_found);
  EXPECT_EQ(reg_get_string(reg_hive::current_user, u"T]sibling", u"c", s), 0u);
  EXPECT_EQ(reg_get_string(reg_hive::current_user, u"TX", u"d", s), 0u);
  // A second delete of the removed tree gives file_not_found, and the empty path is refused.
  EXPECT_EQ(reg_delete_key(reg_hive::current_user, u"T"), win_error::file_not_found);
  EXPECT_EQ(reg_delete_key(reg_hive::current_user, u""), win_error::invalid_parameter);
}

TEST(Registry, MachineWideHivesNeedAdministrator) {
  qv_test::test_prefix prefix;
  // Written while still administrator, so the refused delete and the allowed read below have a
  // value to act on.
  ASSERT_EQ(reg_set_string(reg_hive::local_machine, u"Software\\Kept", u"v", u"1"), 0u);
  // Turns the simulated user into a non-administrator for every call that follows.
  ASSERT_TRUE(set_administrator(false));
  const reg_hive machine[] = {reg_hive::local_machine, reg_hive::classes_root, reg_hive::users,
                              reg_hive::current_config};
  for (reg_hive h : machine) {
    EXPECT_EQ(reg_set_string(h, u"qvbexmere", u"", u"x"), win_error::access_denied);
    // A refused write also leaves access_denied as the thread's last error.
    EXPECT_EQ(get_last_error(), win_error::access_denied);
    EXPECT_EQ(reg_set_dword(h, u"qvbexmere", u"n", 1), win_error::access_denied);
    EXPECT_EQ(reg_create_key(h, u"qvbexmere"), win_error::access_denied);
    // The refused create made nothing, so opening reports file_not_found, not access_denied.
    EXPECT_EQ(reg_open_key(h, u"qvbexmere"), win_error::file_not_found);
  }
  EXPECT_EQ(reg_delete_value(reg_hive::local_machine, u"Software\\Kept", u"v"), win_error::access_denied);
  EXPECT_EQ(reg_delete_key(reg_hive::local_machine, u"Software\\Kept"), win_error::access_denied);
  std::u16string s;
  EXPECT_EQ(reg_get_string(reg_hive::local_machine, u"Software\\Kept", u"v", s), 0u);  // reading is allowed
  // The user's own hive stays writable without administrator rights.
  EXPECT_EQ(reg_set_string(reg_hive::current_user, u"Software", u"v", u"1"), 0u);
  ASSERT_TRUE(set_administrator(true));
  // With administrator restored, a machine-wide hive accepts writes again.
  EXPECT_EQ(reg_set_string(reg_hive::classes_root, u"qvbexmere", u"", u"URL:x"), 0u);
}

TEST(Registry, ConcurrentProcessesLoseNoWrite) {
  qv_test::test_prefix prefix;
  // Four forked writers each add 40 distinct values to one key; all 160 must be present
  // afterwards.
  constexpr int writers = 4, each = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < each; ++i) {
        auto name = utf8_to_utf16("w" + std::to_string(w) + "_" + std::to_string(i));
        // Each value is named "w<writer>_<i>" and holds i, e.g. writer 2 writes "w2_17" = 17.
        if (reg_set_dword(reg_hive::current_user, u"Shared\\Key", name, static_cast<std::uint32_t>(i)) != 0)
          ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::u16string> names;
  ASSERT_EQ(reg_enum_values(reg_hive::current_user, u"Shared\\Key", names), 0u);
  // 4 * 40 = 160 names; fewer would mean one process's write overwrote another's.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(writers * each));
  std::uint32_t n = 0;
  // Key and value name differ in case from the write ("w3_39"); writer 3's last write stored 39.
  EXPECT_EQ(reg_get_dword(reg_hive::current_user, u"shared\\key", u"W3_39", n), 0u);
  EXPECT_EQ(n, 39u);
}

}  // namespace
}  // namespace platform
