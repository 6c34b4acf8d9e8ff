// The contract of updater_system as the updater relies on it, run against the tests' recording
// stand-in (fake_system) and against the program's platform_system, both in a fresh prefix. What
// the engine's tests see from the stand-in and the program would not see from the platform fails
// here, so the stand-in cannot drift from the real thing. Processes, windows and the firewall are
// recorded by the stand-in, not carried out, and so are outside this contract.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "tests/support/test_prefix.h"
#include "updater/app/platform_system.h"
#include "updater/system.h"
#include "updater/tests/fake_system.h"

namespace qv::updater {
namespace {

namespace err = platform::win_error;
using testing::n;

// Every path the tests use lies under this folder; SetUp creates it through the platform, not the
// subject, so both subjects start from the same folder.
constexpr char16_t kRoot[] = u"C:\\contract";

// Joins with a backslash, so a relative name may itself hold a subfolder, as no\t.txt does for a
// folder that is never created.
std::u16string at(const char16_t* relative) { return std::u16string(kRoot) + u"\\" + relative; }

// make builds a new subject for each test, so a subject object is never shared between tests.
struct subject_kind {
  const char* name;
  std::function<std::unique_ptr<updater_system>()> make;
};
// Test names and messages show the kind by its name.
void PrintTo(const subject_kind& kind, std::ostream* out) { *out << kind.name; }

class UpdaterSystemContract : public ::testing::TestWithParam<subject_kind> {
 protected:
  void SetUp() override {
    platform::create_directory_tree(kRoot);
    system_ = GetParam().make();
  }

  updater_system& sys() { return *system_; }
  // Setup and checks go through the platform and test helpers rather than the subject, so a
  // subject that only pretends to write fails the checks.
  void put(const char16_t* relative, const std::string& content) {
    platform::create_directory_tree(platform::path_folder(at(relative)));
    qv_test::write_file(n(at(relative)), content);
  }
  std::string content(const char16_t* relative) { return qv_test::read_file(n(at(relative))); }
  bool exists(const char16_t* relative) { return platform::path_exists(at(relative)); }

  qv_test::test_prefix prefix_;
  std::unique_ptr<updater_system> system_;
};

// A directory is not a file: file_exists must answer false for it, as for a missing path.
TEST_P(UpdaterSystemContract, FileExistsIsForFilesOnly) {
  put(u"a.txt", "a");
  platform::create_directory_tree(at(u"dir"));
  EXPECT_TRUE(sys().file_exists(at(u"a.txt")));
  EXPECT_FALSE(sys().file_exists(at(u"dir")));
  EXPECT_FALSE(sys().file_exists(at(u"missing.txt")));
}

TEST_P(UpdaterSystemContract, DeleteFile) {
  put(u"a.txt", "a");
  EXPECT_TRUE(sys().delete_file(at(u"a.txt")));
  EXPECT_FALSE(exists(u"a.txt"));
  // A second delete of the same file reports failure rather than success.
  EXPECT_FALSE(sys().delete_file(at(u"a.txt")));
}

// move_file fails when the target exists and then changes neither file; once moved, the source is
// gone, so moving it again fails and creates nothing.
TEST_P(UpdaterSystemContract, MoveFileNeverReplaces) {
  put(u"src.txt", "source");
  put(u"old.txt", "old");
  EXPECT_FALSE(sys().move_file(at(u"src.txt"), at(u"old.txt")));
  EXPECT_EQ(content(u"src.txt"), "source");
  EXPECT_EQ(content(u"old.txt"), "old");
  EXPECT_TRUE(sys().move_file(at(u"src.txt"), at(u"new.txt")));
  EXPECT_FALSE(exists(u"src.txt"));
  EXPECT_EQ(content(u"new.txt"), "source");
  EXPECT_FALSE(sys().move_file(at(u"src.txt"), at(u"again.txt")));
  EXPECT_FALSE(exists(u"again.txt"));
}

// copy_file returns an error code rather than a flag and replaces an existing target; a missing
// source and a missing target folder give different codes.
TEST_P(UpdaterSystemContract, CopyFileOverwritesAndGivesTheError) {
  put(u"src.txt", "source");
  put(u"old.txt", "old");
  EXPECT_EQ(sys().copy_file(at(u"src.txt"), at(u"new.txt")), err::success);
  EXPECT_EQ(content(u"new.txt"), "source");
  EXPECT_EQ(sys().copy_file(at(u"src.txt"), at(u"old.txt")), err::success);
  EXPECT_EQ(content(u"old.txt"), "source");
  EXPECT_EQ(sys().copy_file(at(u"missing.txt"), at(u"t.txt")), err::file_not_found);
  EXPECT_FALSE(exists(u"t.txt"));
  EXPECT_EQ(sys().copy_file(at(u"src.txt"), at(u"no\\t.txt")), err::path_not_found);
}

// Exactly one level: an existing folder gives false, and a missing parent gives false without the
// parent being created.
TEST_P(UpdaterSystemContract, CreateDirectoryMakesOneLevel) {
  EXPECT_TRUE(sys().create_directory(at(u"one")));
  EXPECT_TRUE(platform::is_directory(at(u"one")));
  EXPECT_FALSE(sys().create_directory(at(u"one")));
  EXPECT_FALSE(sys().create_directory(at(u"no\\two")));
  EXPECT_FALSE(exists(u"no"));
}

// The older, longer content must not survive past the new bytes, and two writes must follow each
// other in the file.
TEST_P(UpdaterSystemContract, CreateFileTruncatesAndWrites) {
  put(u"out.bin", "an older and longer content");
  std::unique_ptr<output_file> f = sys().create_file(at(u"out.bin"));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->write("abc", 3));
  EXPECT_TRUE(f->write("def", 3));
  f->close();
  EXPECT_EQ(content(u"out.bin"), "abcdef");
  EXPECT_EQ(sys().create_file(at(u"no\\out.bin")), nullptr);
}

TEST_P(UpdaterSystemContract, SmallFilesRoundTrip) {
  EXPECT_EQ(sys().read_small_file(at(u"digest.txt")), std::nullopt);
  EXPECT_TRUE(sys().write_small_file(at(u"digest.txt"), "first"));
  EXPECT_EQ(sys().read_small_file(at(u"digest.txt")), std::optional<std::string>("first"));
  EXPECT_TRUE(sys().write_small_file(at(u"digest.txt"), "2nd"));
  EXPECT_EQ(sys().read_small_file(at(u"digest.txt")), std::optional<std::string>("2nd"));
  EXPECT_EQ(content(u"digest.txt"), "2nd");
  // Embedded NUL and CR LF bytes must come back unchanged, which rules out text-mode translation
  // and cutting at the first NUL.
  const std::string binary("a\0b\r\nc", 6);
  EXPECT_TRUE(sys().write_small_file(at(u"binary"), binary));
  EXPECT_EQ(sys().read_small_file(at(u"binary")), std::optional<std::string>(binary));
  EXPECT_FALSE(sys().write_small_file(at(u"no\\digest.txt"), "x"));
}

// Settings are keyed by product and name; writing nullopt removes the value, and changes to one
// product leave another's value as it was.
TEST_P(UpdaterSystemContract, SettingsRoundTrip) {
  EXPECT_EQ(sys().read_setting(u"Prod", u"Package"), std::nullopt);
  // Removing what is not there is no failure.
  EXPECT_TRUE(sys().write_setting(u"Prod", u"Package", std::nullopt));
  EXPECT_TRUE(sys().write_setting(u"Prod", u"Package", u"record one"));
  EXPECT_TRUE(sys().write_setting(u"Other", u"Package", u"other"));
  EXPECT_EQ(sys().read_setting(u"Prod", u"Package"), std::optional<std::u16string>(u"record one"));
  EXPECT_TRUE(sys().write_setting(u"Prod", u"Package", u"record two"));
  EXPECT_EQ(sys().read_setting(u"Prod", u"Package"), std::optional<std::u16string>(u"record two"));
  EXPECT_TRUE(sys().write_setting(u"Prod", u"Package", std::nullopt));
  EXPECT_EQ(sys().read_setting(u"Prod", u"Package"), std::nullopt);
  EXPECT_EQ(sys().read_setting(u"Other", u"Package"), std::optional<std::u16string>(u"other"));
}

// The same subject creating the same mutex name twice must succeed only the first time.
TEST_P(UpdaterSystemContract, SingleInstanceMutex) {
  EXPECT_TRUE(sys().create_single_instance_mutex(u"Contract.Updater.Mutex"));
  EXPECT_FALSE(sys().create_single_instance_mutex(u"Contract.Updater.Mutex"));
}

// The third argument names each instance after subject_kind::name, so each test shows Fake or
// Platform at the end of its name.
INSTANTIATE_TEST_SUITE_P(
    Systems, UpdaterSystemContract,
    ::testing::Values(
        subject_kind{"Fake", [] { return std::unique_ptr<updater_system>(new testing::fake_system); }},
        subject_kind{"Platform", [] { return std::unique_ptr<updater_system>(new platform_system); }}),
    [](const ::testing::TestParamInfo<subject_kind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace qv::updater
