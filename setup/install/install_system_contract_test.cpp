// The contract of InstallSystem as the install engine relies on it, run against the tests'
// in-memory FakeInstallSystem and against the object bound to the platform layer (in a fresh
// prefix). A behaviour the engine's tests see from the fake that the real system does not have
// fails here, so the fake cannot drift from the real thing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/install/install_system.h"
#include "tests/support/fake_install_system.h"
#include "tests/support/test_prefix.h"

namespace {

namespace err = platform::win_error;
using namespace qv::install;

// Every path the cases use lies under this folder. The fake subject adds it in its constructor and
// the platform subject creates it inside its fresh prefix, so each case starts with an existing,
// empty root.
constexpr char16_t kRoot[] = u"C:\\contract";

// Joins the root and a relative path with one backslash, so At(u"no\\new.txt") gives
// "C:\contract\no\new.txt". The relative part may name folders that do not exist yet.
std::u16string At(const char16_t* relative) { return std::u16string(kRoot) + u"\\" + relative; }

// One system under test, with the means to set up and inspect its files from outside it.
class Subject {
 public:
  // Setup and inspection go through these hooks, not through InstallSystem, so that arranging a
  // case never depends on the behaviour the case is checking.
  virtual ~Subject() = default;
  virtual InstallSystem& System() = 0;
  // A file with its folders, made the way another program would.
  virtual void PutFile(const std::u16string& path, const std::string& content) = 0;
  // On the platform side the folder is made with all its parents, as PutFile does for a file's
  // folder.
  virtual void PutDirectory(const std::u16string& path) = 0;
  // The file's content; empty when it is missing.
  virtual std::string Content(const std::u16string& path) = 0;
  // Keeps the file open without sharing, as a running program holds its own image.
  virtual void HoldOpen(const std::u16string& path) = 0;
};

// Arranges state with the fake's own helpers (AddFile, AddDirectory, Lock) and hands out the same
// fake as the system under test.
class FakeSubject : public Subject {
 public:
  // The root must exist before any case puts files under it; RemoveDirectoryAndTree also checks
  // that it survives DeleteTree.
  FakeSubject() { fake_.AddDirectory(kRoot); }
  InstallSystem& System() override { return fake_; }
  void PutFile(const std::u16string& path, const std::string& content) override {
    fake_.AddFile(path, content);
  }
  void PutDirectory(const std::u16string& path) override { fake_.AddDirectory(path); }
  std::string Content(const std::u16string& path) override { return fake_.Content(path); }
  void HoldOpen(const std::u16string& path) override { fake_.Lock(path); }

 private:
  FakeInstallSystem fake_;
};

// Arranges real files with platform and test helpers, while System() returns the process-wide
// object bound to the platform layer. Only the prefix and the held handles belong to this subject.
class PlatformSubject : public Subject {
 public:
  // The body runs after prefix_ is built, so the root is created inside the fresh prefix.
  PlatformSubject() { platform::create_directory_tree(kRoot); }
  InstallSystem& System() override { return GetPlatformInstallSystem(); }
  void PutFile(const std::u16string& path, const std::string& content) override {
    // write_file is given only the file path, so the folders above it are created first.
    platform::create_directory_tree(platform::path_folder(path));
    qv_test::write_file(platform::to_native_path(path), content);
  }
  void PutDirectory(const std::u16string& path) override { platform::create_directory_tree(path); }
  std::string Content(const std::u16string& path) override {
    return qv_test::read_file(platform::to_native_path(path));
  }
  void HoldOpen(const std::u16string& path) override {
    // Opening with no sharing makes any later open of this path by the system fail with a sharing
    // violation. This lasts until held_ is destroyed along with the subject.
    held_.push_back(platform::file::open(path, platform::file_access::read | platform::file_access::write,
                                         platform::file_share::none,
                                         platform::file_disposition::open_existing));
    // An ASSERT inside a helper returns only from the helper, so the test goes on and reports its
    // own expectations as well.
    ASSERT_TRUE(held_.back().valid()) << platform::utf16_to_utf8(path);
  }

 private:
  // Members are destroyed in reverse order, so held_ closes its handles before the prefix that
  // holds the files is taken down.
  qv_test::test_prefix prefix_;  // first: the files live in it
  std::vector<platform::file> held_;
};

// Pairs a display name with a factory; make is called again on every Fresh, so each case gets its
// own subject.
struct SubjectKind {
  const char* name;
  std::function<std::unique_ptr<Subject>()> make;
};
// Test names and messages show the kind by its name.
void PrintTo(const SubjectKind& kind, std::ostream* out) { *out << kind.name; }

// Each TEST_P below runs once for every kind listed in INSTANTIATE_TEST_SUITE_P.
class InstallSystemContract : public ::testing::TestWithParam<SubjectKind> {
 protected:
  // Every test starts from a new subject, and table-driven tests call Fresh again per case.
  void SetUp() override { Fresh(); }
  // Dropping the subject here releases held handles and the prefix before the next test makes a
  // new one.
  void TearDown() override { subject_.reset(); }
  // A new system for the next case of a table; the old one (and its prefix) goes first.
  void Fresh() {
    // The old subject must go before the new one is made, since both would use the same root path
    // and the old one may still hold files open.
    subject_.reset();
    // GetParam() is the SubjectKind of the current instantiation, so the same case runs against
    // the fake and against the platform object.
    subject_ = GetParam().make();
  }

  // Goes through the current subject each time, so it follows a Fresh.
  InstallSystem& sys() { return subject_->System(); }
  // The outcome of a call as the engine sees it: success, or failure with its error number.
  std::uint32_t Outcome(bool ok) { return ok ? err::success : sys().GetLastError(); }

  // Owned here so that Fresh and TearDown control when the files and held handles go away.
  std::unique_ptr<Subject> subject_;
};

// A folder still counts as existing when its path ends with a backslash. A missing path is neither
// existing nor a directory.
TEST_P(InstallSystemContract, ExistenceOfFilesAndFolders) {
  subject_->PutFile(At(u"a.txt"), "a");
  subject_->PutDirectory(At(u"dir"));
  EXPECT_TRUE(sys().PathExists(At(u"a.txt")));
  EXPECT_FALSE(sys().IsDirectory(At(u"a.txt")));
  EXPECT_TRUE(sys().PathExists(At(u"dir")));
  EXPECT_TRUE(sys().IsDirectory(At(u"dir")));
  EXPECT_TRUE(sys().PathExists(At(u"dir\\")));
  EXPECT_FALSE(sys().PathExists(At(u"missing.txt")));
  EXPECT_FALSE(sys().IsDirectory(At(u"missing")));
}

// The table covers a new target, overwrite allowed, overwrite refused, a missing parent folder,
// and a target held open. Each case is followed by checks on both files.
TEST_P(InstallSystemContract, CopyFile) {
  struct Case {
    const char* what;
    const char16_t* target;
    bool fail_if_exists;
    bool target_exists;
    bool hold_target;
    std::uint32_t outcome;
  } cases[] = {
      {"new target", u"new.txt", true, false, false, err::success},
      {"over an existing file", u"old.txt", false, true, false, err::success},
      {"onto an existing file that must not exist", u"old.txt", true, true, false, err::file_exists},
      {"into a missing folder", u"no\\new.txt", false, false, false, err::path_not_found},
      {"over a file held open", u"old.txt", false, true, true, err::sharing_violation},
  };
  // SCOPED_TRACE adds the case's text to any failure inside this iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts clean, so one case's target file or open handle cannot affect the next.
    Fresh();
    subject_->PutFile(At(u"src.txt"), "source");
    if (c.target_exists) subject_->PutFile(At(c.target), "old");
    if (c.hold_target) subject_->HoldOpen(At(c.target));
    EXPECT_EQ(Outcome(sys().CopyFile(At(u"src.txt"), At(c.target), c.fail_if_exists)), c.outcome);
    // On success the target holds the source text. On failure it keeps "old" if it existed, or
    // stays missing, which Content reports as empty. For example, "into a missing folder" expects
    // path_not_found and "".
    const std::string expected = c.outcome == err::success ? "source" : c.target_exists ? "old" : "";
    EXPECT_EQ(subject_->Content(At(c.target)), expected);
    // A copy never changes its source, whatever the outcome.
    EXPECT_EQ(subject_->Content(At(u"src.txt")), "source");
  }
  Fresh();
  // A missing source fails with file_not_found and must not leave an empty target behind.
  EXPECT_EQ(Outcome(sys().CopyFile(At(u"missing.txt"), At(u"t.txt"), false)), err::file_not_found);
  EXPECT_FALSE(sys().PathExists(At(u"t.txt")));
}

// Deleting twice gives file_not_found the second time. A folder refuses with access_denied and
// stays, and a file held open refuses with sharing_violation and keeps its content.
TEST_P(InstallSystemContract, DeleteFile) {
  subject_->PutFile(At(u"a.txt"), "a");
  subject_->PutFile(At(u"held.txt"), "h");
  subject_->PutDirectory(At(u"dir"));
  subject_->HoldOpen(At(u"held.txt"));
  EXPECT_EQ(Outcome(sys().DeleteFile(At(u"a.txt"))), err::success);
  EXPECT_FALSE(sys().PathExists(At(u"a.txt")));
  EXPECT_EQ(Outcome(sys().DeleteFile(At(u"a.txt"))), err::file_not_found);
  EXPECT_EQ(Outcome(sys().DeleteFile(At(u"dir"))), err::access_denied);
  EXPECT_TRUE(sys().IsDirectory(At(u"dir")));
  EXPECT_EQ(Outcome(sys().DeleteFile(At(u"held.txt"))), err::sharing_violation);
  EXPECT_EQ(subject_->Content(At(u"held.txt")), "h");
}

TEST_P(InstallSystemContract, CreateDirectory) {
  // CreateDirectory makes one level only.
  EXPECT_EQ(Outcome(sys().CreateDirectory(At(u"one"))), err::success);
  EXPECT_TRUE(sys().IsDirectory(At(u"one")));
  // Creating an existing folder is a failure with already_exists, not a success.
  EXPECT_EQ(Outcome(sys().CreateDirectory(At(u"one"))), err::already_exists);
  // With the parent missing the call fails with path_not_found and creates nothing, as the next
  // check confirms.
  EXPECT_EQ(Outcome(sys().CreateDirectory(At(u"no\\two"))), err::path_not_found);
  EXPECT_FALSE(sys().PathExists(At(u"no")));

  // CreateDirectoryTree makes every missing parent. Repeating it on a finished tree reports
  // already_exists rather than success.
  EXPECT_EQ(Outcome(sys().CreateDirectoryTree(At(u"a\\b\\c"))), err::success);
  EXPECT_TRUE(sys().IsDirectory(At(u"a\\b")));
  EXPECT_TRUE(sys().IsDirectory(At(u"a\\b\\c")));
  EXPECT_EQ(Outcome(sys().CreateDirectoryTree(At(u"a\\b\\c"))), err::already_exists);
}

// RemoveDirectory refuses a non-empty folder with dir_not_empty and leaves its files. DeleteTree
// removes nested folders and files but not the folder above them.
TEST_P(InstallSystemContract, RemoveDirectoryAndTree) {
  subject_->PutDirectory(At(u"empty"));
  subject_->PutFile(At(u"full\\sub\\f.txt"), "f");
  subject_->PutFile(At(u"full\\g.txt"), "g");
  EXPECT_EQ(Outcome(sys().RemoveDirectory(At(u"empty"))), err::success);
  EXPECT_FALSE(sys().PathExists(At(u"empty")));
  EXPECT_EQ(Outcome(sys().RemoveDirectory(At(u"full"))), err::dir_not_empty);
  EXPECT_TRUE(sys().PathExists(At(u"full\\g.txt")));

  EXPECT_EQ(Outcome(sys().DeleteTree(At(u"full"))), err::success);
  EXPECT_FALSE(sys().PathExists(At(u"full")));
  EXPECT_FALSE(sys().PathExists(At(u"full\\sub\\f.txt")));
  EXPECT_TRUE(sys().IsDirectory(kRoot));
}

// Only direct children are listed: "sub" appears as a directory but "deeper.txt" does not. A
// missing folder gives an empty list rather than an error.
TEST_P(InstallSystemContract, ListDirectory) {
  subject_->PutFile(At(u"list\\b.txt"), "b");
  subject_->PutFile(At(u"list\\a.dll"), "a");
  subject_->PutFile(At(u"list\\sub\\deeper.txt"), "d");
  std::vector<DirectoryEntry> entries = sys().ListDirectory(At(u"list"));
  // The order of entries is not part of the contract, so they are sorted by name before being
  // compared.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, u"a.dll");
  EXPECT_FALSE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, u"b.txt");
  EXPECT_FALSE(entries[1].is_directory);
  EXPECT_EQ(entries[2].name, u"sub");
  EXPECT_TRUE(entries[2].is_directory);
  EXPECT_TRUE(sys().ListDirectory(At(u"missing")).empty());
}

// Same table shape as CopyFile, without fail_if_exists, since this call always replaces the
// target.
TEST_P(InstallSystemContract, MoveFileReplace) {
  struct Case {
    const char* what;
    const char16_t* target;
    bool target_exists;
    bool hold_target;
    std::uint32_t outcome;
  } cases[] = {
      {"to a new name", u"moved.txt", false, false, err::success},
      {"over an existing file", u"old.txt", true, false, err::success},
      {"into a missing folder", u"no\\moved.txt", false, false, err::path_not_found},
      {"over a file held open", u"old.txt", true, true, err::sharing_violation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    subject_->PutFile(At(u"src.txt"), "source");
    if (c.target_exists) subject_->PutFile(At(c.target), "old");
    if (c.hold_target) subject_->HoldOpen(At(c.target));
    EXPECT_EQ(Outcome(sys().MoveFileReplace(At(u"src.txt"), At(c.target))), c.outcome);
    const bool moved = c.outcome == err::success;
    // The source is gone exactly when the move succeeded.
    EXPECT_EQ(sys().PathExists(At(u"src.txt")), !moved);
    // The target holds the source text after a move; otherwise it keeps "old" or stays missing.
    EXPECT_EQ(subject_->Content(At(c.target)), moved ? "source" : c.target_exists ? "old" : "");
  }
  Fresh();
  subject_->PutFile(At(u"src.txt"), "source");
  subject_->PutDirectory(At(u"dir"));
  EXPECT_EQ(Outcome(sys().MoveFileReplace(At(u"missing.txt"), At(u"t.txt"))), err::file_not_found);
  // A folder cannot be replaced by a file: the call fails with access_denied and leaves both the
  // folder and the source untouched.
  EXPECT_EQ(Outcome(sys().MoveFileReplace(At(u"src.txt"), At(u"dir"))), err::access_denied);
  EXPECT_TRUE(sys().IsDirectory(At(u"dir")));
  EXPECT_EQ(subject_->Content(At(u"src.txt")), "source");
}

// On the platform side this writes to the real current-user hive under a test key. Reading or
// deleting a value that is missing reports file_not_found through GetLastError.
TEST_P(InstallSystemContract, RegistryValuesOfTheCurrentUser) {
  const std::u16string hkcu = u"HKEY_CURRENT_USER";
  const std::u16string key = u"Software\\Contract\\Test";
  std::u16string out;
  EXPECT_EQ(Outcome(sys().RegReadString(hkcu, key, u"Name", 256, out)), err::file_not_found);
  EXPECT_EQ(Outcome(sys().RegWriteString(hkcu, key, u"Name", u"value one")), err::success);
  ASSERT_TRUE(sys().RegReadString(hkcu, key, u"Name", 256, out));
  EXPECT_EQ(out, u"value one");
  // Names of keys and values are compared without case.
  ASSERT_TRUE(sys().RegReadString(hkcu, u"software\\CONTRACT\\test", u"NAME", 256, out));
  EXPECT_EQ(out, u"value one");
  // Writing an existing value replaces its data.
  EXPECT_EQ(Outcome(sys().RegWriteString(hkcu, key, u"Name", u"two")), err::success);
  ASSERT_TRUE(sys().RegReadString(hkcu, key, u"Name", 256, out));
  EXPECT_EQ(out, u"two");
  EXPECT_EQ(Outcome(sys().RegDeleteValue(hkcu, key, u"Name")), err::success);
  EXPECT_EQ(Outcome(sys().RegReadString(hkcu, key, u"Name", 256, out)), err::file_not_found);
  EXPECT_EQ(Outcome(sys().RegDeleteValue(hkcu, key, u"Name")), err::file_not_found);
}

// A missing file or missing key gives the default. Writing creates the file, and section and key
// names match without case. Writing into a missing folder fails with path_not_found.
TEST_P(InstallSystemContract, ProfileStrings) {
  subject_->PutDirectory(At(u"ini"));
  const std::u16string file = At(u"ini\\settings.ini");
  EXPECT_EQ(sys().GetProfileString(u"Main", u"Key", u"default", 64, file), u"default");
  EXPECT_EQ(Outcome(sys().WriteProfileString(u"Main", u"Key", u"value", file)), err::success);
  EXPECT_TRUE(sys().PathExists(file));
  EXPECT_EQ(sys().GetProfileString(u"Main", u"Key", u"default", 64, file), u"value");
  EXPECT_EQ(sys().GetProfileString(u"MAIN", u"key", u"default", 64, file), u"value");
  EXPECT_EQ(sys().GetProfileString(u"Main", u"Other", u"default", 64, file), u"default");
  EXPECT_EQ(sys().GetProfileString(u"Other", u"Key", u"default", 64, file), u"default");
  EXPECT_EQ(Outcome(sys().WriteProfileString(u"Main", u"Key", u"v", At(u"missing\\s.ini"))),
            err::path_not_found);
}

// The name generator gives each instantiation the kind's name, so results read as, for example,
// Systems/InstallSystemContract.CopyFile/Fake.
INSTANTIATE_TEST_SUITE_P(
    Systems, InstallSystemContract,
    ::testing::Values(SubjectKind{"Fake", [] { return std::unique_ptr<Subject>(new FakeSubject); }},
                      SubjectKind{"Platform", [] { return std::unique_ptr<Subject>(new PlatformSubject); }}),
    [](const ::testing::TestParamInfo<SubjectKind>& kind) { return std::string(kind.param.name); });

}  // namespace
