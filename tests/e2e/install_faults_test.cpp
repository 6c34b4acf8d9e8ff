// The real demo setups under faults: a refused install folder, a full disk, a read-only folder,
// a file in the way, kill -9 at many moments of an upgrade, and two setups at once. Disks and
// read-only folders are real tmpfs and bind mounts (the tests run as root; each mount is undone
// at the end of its test); where mounting is not allowed those cases are skipped and say so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using tree = std::map<std::string, std::string>;  // relative path → bytes

const char16_t* kUninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere";
const char16_t* kProductKey = u"Software\\Ravelon Network\\QVBexmere";

std::string quote(const std::string& s) { return "'" + s + "'"; }
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string old_setup() { return qv_e2e::setups_dir() + "/QVBexmereSetup_demo.exe"; }
std::string new_setup() { return qv_e2e::setups_dir() + "/next/QVBexmereSetup_demo.exe"; }

// Every file of the product below the install folder (the user's Profiles are left out: the
// configuration file holds the time of the install).
tree snapshot(const std::string& dir) {
  tree t;
  std::error_code ec;
  if (!fs::exists(dir)) return t;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), dir).generic_string();
    if (rel.rfind("Profiles/", 0) == 0) continue;
    t[rel] = qv_test::read_file(it->path().string());
  }
  return t;
}

// The names that differ between two trees ("" when they are equal). The trees hold whole
// programs: printing them on a mismatch would take gigabytes.
std::string differences(const tree& got, const tree& want) {
  std::string out;
  int listed = 0;
  auto note = [&](const std::string& what, const std::string& name) {
    if (++listed <= 20) out += what + " " + name + "\n";
  };
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end())
      note("missing", name);
    else if (it->second != bytes)
      note("differs", name);
  }
  for (const auto& [name, bytes] : got) {
    if (!want.count(name)) note("extra", name);
  }
  if (listed > 20) out += std::to_string(listed - 20) + " more\n";
  return out;
}

std::u16string reg(platform::reg_hive hive, const char16_t* key, const char16_t* name) {
  std::u16string out;
  if (platform::reg_get_string(hive, key, name, out) != 0) return u"<missing>";
  return out;
}

// Both reference trees: a clean install of each setup in a prefix of its own.
struct references {
  tree old_tree, new_tree;
  std::u16string old_version, new_version;
};
const references& refs() {
  static references r = [] {
    references out;
    for (int which = 0; which < 2; ++which) {
      qv_test::test_prefix p;
      auto result = qv_e2e::run_program(p, which == 0 ? old_setup() : new_setup(), "/S");
      EXPECT_EQ(result.exit_code, 0) << result.err;
      (which == 0 ? out.old_tree : out.new_tree) = snapshot(qv_e2e::default_install_dir(p));
      (which == 0 ? out.old_version : out.new_version) =
          reg(platform::reg_hive::local_machine, kUninstallKey, u"DisplayVersion");
    }
    return out;
  }();
  return r;
}

std::uint64_t tree_bytes(const tree& t) {
  std::uint64_t n = 0;
  for (const auto& [name, bytes] : t) n += (bytes.size() + 4095) / 4096 * 4096 + 4096;
  return n;
}

class InstallFaultsE2E : public ::testing::Test {
 protected:
  qv_test::test_prefix prefix_;
  std::string install_ = qv_e2e::default_install_dir(prefix_);
  std::vector<std::string> mounts_;

  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
      shell("umount -l " + quote(*it) + " 2>/dev/null");
  }

  qv_e2e::run_result run(const std::string& setup, const std::string& args = "") {
    return qv_e2e::run_program(prefix_, setup, "/S " + args);
  }

  // A tmpfs of `bytes` at `dir`; false when this machine does not allow it.
  bool mount_tmpfs(const std::string& dir, std::uint64_t bytes) {
    fs::create_directories(dir);
    if (!shell("mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs " + quote(dir) + " 2>/dev/null"))
      return false;
    mounts_.push_back(dir);
    return true;
  }
  bool make_read_only(const std::string& dir) {
    if (!shell("mount --bind " + quote(dir) + " " + quote(dir) + " 2>/dev/null")) return false;
    mounts_.push_back(dir);
    return shell("mount -o remount,bind,ro " + quote(dir) + " 2>/dev/null");
  }

  void expect_old_install_untouched(const std::string& label) {
    EXPECT_EQ(differences(snapshot(install_), refs().old_tree), "") << label;
    EXPECT_EQ(reg(platform::reg_hive::local_machine, kUninstallKey, u"DisplayVersion"), refs().old_version)
        << label;
  }
  void expect_nothing_registered(const std::string& label) {
    EXPECT_EQ(reg(platform::reg_hive::local_machine, kUninstallKey, u"DisplayVersion"), u"<missing>")
        << label;
    EXPECT_EQ(reg(platform::reg_hive::current_user, kProductKey, u"InstallDir"), u"<missing>") << label;
    EXPECT_FALSE(fs::exists(install_ + "/Profiles/config.ini")) << label;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(prefix_.root(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      EXPECT_NE(it->path().extension(), ".lnk") << label << ": " << it->path();
    }
  }
};

std::string mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & 07777);
}

// Installing into a drive root, above it, or into the system's folders is refused with exit
// code 6 and touches nothing: not the user's files, not the Windows folder's rights.
TEST_F(InstallFaultsE2E, RefusedInstallFoldersTouchNothing) {
  ASSERT_EQ(run(old_setup()).exit_code, 0);
  const std::string thesis = prefix_.path("drive_c/Program/mydata/thesis.txt");
  const std::string notes = prefix_.path("drive_c/QVBexmere/docs/notes.txt");
  const std::string secret = prefix_.path("drive_c/windows/system32/secret.dat");
  for (const auto& f : {thesis, notes, secret}) {
    fs::create_directories(fs::path(f).parent_path());
    qv_test::write_file(f, "the user's own words");
  }
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const std::string windows_mode = mode_of(prefix_.path("drive_c/windows"));
  const std::string users_mode = mode_of(prefix_.path("drive_c/users"));
  const std::string native = prefix_.root() + "-native";
  fs::create_directories(native + "/Program/mydata");
  qv_test::write_file(native + "/Program/mydata/keep.txt", "keep");

  const char* refused[] = {"-InstallDir:C:\\\\",
                           "-InstallDir:C:",
                           "-InstallDir:D:\\\\",
                           "'-InstallDir:C:\\..\\..\\..\\tmp'",
                           "-InstallDir:/",
                           "'-InstallDir:C:\\windows'",
                           "'-InstallDir:C:\\windows\\system32\\QV'",
                           "'-InstallDir:C:\\users'",
                           "'-InstallDir:C:\\Program Files'",
                           "-InstallDir:/usr/local/qv",
                           "-InstallDir:relative"};
  for (const char* args : refused) {
    auto r = run(new_setup(), args);
    EXPECT_EQ(r.exit_code, 6) << args << "\n" << r.err;
    EXPECT_NE(r.err.find("install folder"), std::string::npos) << args << "\n" << r.err;
    EXPECT_EQ(qv_test::read_file(thesis), "the user's own words") << args;
    EXPECT_EQ(qv_test::read_file(notes), "the user's own words") << args;
    EXPECT_EQ(mode_of(secret), "384") << args;  // 0600
    EXPECT_EQ(mode_of(prefix_.path("drive_c/windows")), windows_mode) << args;
    EXPECT_EQ(mode_of(prefix_.path("drive_c/users")), users_mode) << args;
    expect_old_install_untouched(args);
  }
  EXPECT_EQ(qv_test::read_file(native + "/Program/mydata/keep.txt"), "keep");

  // A native folder outside the prefix is a drive of its own: a folder on it can be used.
  auto r = run(new_setup(), "-InstallDir:" + quote(native + "/Bexmere"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(differences(snapshot(native + "/Bexmere"), refs().new_tree), "");
  EXPECT_EQ(reg(platform::reg_hive::current_user, kProductKey, u"InstallDir"),
            platform::utf8_to_utf16(native + "/Bexmere"));
  EXPECT_EQ(qv_test::read_file(native + "/Program/mydata/keep.txt"), "keep");
  fs::remove_all(native);
}

// A full disk at several points of the copy: the install fails with 5, registers nothing, and
// an upgrade leaves the old version as it was.
TEST_F(InstallFaultsE2E, FullDiskFailsTheInstallAndKeepsTheOldOne) {
  const std::uint64_t new_bytes = tree_bytes(refs().new_tree);
  const std::uint64_t old_bytes = tree_bytes(refs().old_tree);
  const std::string scratch = prefix_.path("scratch");
  if (!mount_tmpfs(scratch, 1 << 20))
    GTEST_SKIP() << "tmpfs cannot be mounted here (not root, or no mount namespace)";
  for (double fraction : {0.05, 0.5, 0.95}) {
    const std::string label = "fresh install, disk of " + std::to_string(fraction) + " of the package";
    shell("rm -rf " + quote(prefix_.path("drive_c/Program Files/Tovrin")));
    ASSERT_TRUE(mount_tmpfs(install_, static_cast<std::uint64_t>(new_bytes * fraction)));
    auto r = run(new_setup());
    EXPECT_EQ(r.exit_code, 5) << label << "\n" << r.err;
    expect_nothing_registered(label);
    for (const auto& [name, bytes] : snapshot(install_)) {
      EXPECT_EQ(name.find(".qvinstall-new"), std::string::npos) << label << ": " << name;
      EXPECT_EQ(name.find("QVInstall.journal"), std::string::npos) << label << ": " << name;
    }
    shell("umount -l " + quote(install_));
    mounts_.pop_back();
  }
  for (double fraction : {0.05, 0.5, 0.95}) {
    const std::string label = "upgrade, room for " + std::to_string(fraction) + " of the new files";
    shell("rm -rf " + quote(prefix_.path("drive_c/Program Files/Tovrin")));
    ASSERT_EQ(run(old_setup()).exit_code, 0);
    const std::string held = prefix_.path("held");
    shell("rm -rf " + quote(held) + " && cp -a " + quote(install_) + " " + quote(held));
    ASSERT_TRUE(mount_tmpfs(install_, old_bytes + static_cast<std::uint64_t>(new_bytes * fraction)));
    ASSERT_TRUE(shell("cp -a " + quote(held) + "/. " + quote(install_) + "/"));
    auto r = run(new_setup());
    EXPECT_EQ(r.exit_code, 5) << label << "\n" << r.err;
    expect_old_install_untouched(label);
    shell("umount -l " + quote(install_));
    mounts_.pop_back();
  }
}

// A read-only install folder fails the upgrade at once and leaves the old version.
TEST_F(InstallFaultsE2E, ReadOnlyFolderFailsTheUpgrade) {
  ASSERT_EQ(run(old_setup()).exit_code, 0);
  if (!make_read_only(install_)) GTEST_SKIP() << "read-only bind mounts are not allowed here";
  auto started = std::chrono::steady_clock::now();
  auto r = run(new_setup());
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_LT(seconds, 20.0);
  expect_old_install_untouched("read-only");
  shell("umount -l " + quote(install_));
  mounts_.pop_back();
}

TEST_F(InstallFaultsE2E, AFileWhereTheProgramFolderBelongsFailsTheInstall) {
  fs::create_directories(install_);
  qv_test::write_file(install_ + "/Program", "in the way");
  auto r = run(new_setup());
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(qv_test::read_file(install_ + "/Program"), "in the way");
  expect_nothing_registered("file in the way");
}

// The new setup started in the background with its event log; its process id.
int start_upgrade(const qv_test::test_prefix& prefix, const std::string& log) {
  const std::string pid_file = prefix.path("setup.pid");
  fs::remove(pid_file);
  fs::remove(log);
  shell("env QV_PREFIX=" + quote(prefix.root()) + " QV_SETUP_EVENT_LOG=" + quote(log) + " " +
        quote(new_setup()) + " /S </dev/null >/dev/null 2>&1 & echo $! > " + quote(pid_file));
  return std::stoi(qv_test::read_file(pid_file));
}

// Running and not yet a zombie (the test may be the namespace's first process, which reaps nothing).
bool running(int pid) {
  std::string stat = qv_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// Waits until the worker has begun (the client stopped, progress 1500): the copy starts there.
bool wait_for_copy_start(const std::string& log, int pid) {
  for (int i = 0; i < 120000 && running(pid); ++i) {
    if (qv_test::read_file(log).find("progress 1500") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// kill -9 of an upgrading setup at moments 0.1 s apart over the whole copy (from the start of
// the install worker to the end of the process): afterwards every file is wholly the old or the
// new version and none is missing; the next run gives exactly the new tree.
TEST_F(InstallFaultsE2E, KilledUpgradeIsCompleteAndTheRerunFinishesIt) {
  const references& r = refs();
  const std::string log = prefix_.path("events.log");
  // How long the copy of an upgrade takes here.
  ASSERT_EQ(run(old_setup()).exit_code, 0);
  int pid = start_upgrade(prefix_, log);
  ASSERT_TRUE(wait_for_copy_start(log, pid));
  auto started = std::chrono::steady_clock::now();
  while (running(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(differences(snapshot(install_), r.new_tree), "");

  // Under a sanitizer every setup runs several times slower: the copy window grows, and a kill
  // every 0.1 s across it would take many minutes for no more coverage.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int most = 12;
#else
  const int most = 40;
#endif
  const int moments = std::max(12, std::min(most, static_cast<int>(window / 0.1) + 1));
  int mixed = 0, finished = 0;
  for (int i = 0; i < moments; ++i) {
    const double delay = window * i / moments;
    shell("rm -rf " + quote(prefix_.path("drive_c/Program Files/Tovrin")));
    ASSERT_EQ(run(old_setup()).exit_code, 0);
    const std::string label = "killed " + std::to_string(delay) + " s into the copy";
    pid = start_upgrade(prefix_, log);
    ASSERT_TRUE(wait_for_copy_start(log, pid)) << label;
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    finished += !running(pid);
    shell("kill -9 " + std::to_string(pid) + " 2>/dev/null");
    while (running(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    tree after = snapshot(install_);
    bool any_new = false, any_old = false;
    for (const auto& [name, bytes] : r.old_tree) {
      auto it = after.find(name);
      if (it == after.end()) {
        ADD_FAILURE() << label << ": " << name << " is missing";
        continue;
      }
      auto n = r.new_tree.find(name);
      const bool is_new = n != r.new_tree.end() && it->second == n->second;
      EXPECT_TRUE(it->second == bytes || is_new) << label << ": " << name << " is neither version";
      any_new = any_new || (is_new && it->second != bytes);
      any_old = any_old || (!is_new && it->second == bytes && n != r.new_tree.end() && n->second != bytes);
    }
    mixed += any_new && any_old;
    auto rerun = run(new_setup());
    EXPECT_EQ(rerun.exit_code, 0) << label << "\n" << rerun.err;
    EXPECT_EQ(differences(snapshot(install_), r.new_tree), "") << label;
    EXPECT_EQ(reg(platform::reg_hive::local_machine, kUninstallKey, u"DisplayVersion"), r.new_version)
        << label;
  }
  std::printf(
      "%d kills over a copy of %.2f s: %d left old and new files side by side (renames under way), "
      "%d came after the setup had ended\n",
      moments, window, mixed, finished);
}

// Two setups at once, started 0.1 s apart: the one that reaches Runs first holds the product's
// mutex until it exits; the other says another setup runs and exits with 7, and the folder is
// wholly the first one's version. The install itself takes a fraction of a second, so on a
// loaded machine the first may end before the second reaches Runs: both then install one after
// the other, and the folder must still be wholly one version, never a mix.
TEST_F(InstallFaultsE2E, TwoSetupsAtOnceDoNotMixVersions) {
  const references& r = refs();
  int overlapped = 0;
  for (int round = 0; round < 3; ++round) {
    shell("rm -rf " + quote(prefix_.path("drive_c/Program Files/Tovrin")));
    const std::string a = prefix_.path("a.txt"), b = prefix_.path("b.txt");
    const std::string env = "env QV_PREFIX=" + quote(prefix_.root()) + " ";
    shell("(" + env + quote(old_setup()) + " /S </dev/null >/dev/null 2>" + quote(a + ".err") +
          "; echo $? > " + quote(a) + ") & sleep 0.1; " + env + quote(new_setup()) +
          " /S </dev/null >/dev/null 2>" + quote(b + ".err") + "; echo $? > " + quote(b) + "; wait");
    const std::string first = qv_test::read_file(a), second = qv_test::read_file(b);
    const std::string label = "round " + std::to_string(round) + ": exits " + first + "/" + second;
    const tree now = snapshot(install_);
    const std::string installed = differences(now, r.old_tree).empty()   ? "old"
                                  : differences(now, r.new_tree).empty() ? "new"
                                                                         : "a mix";
    if (first == "0\n" && second == "0\n") {
      EXPECT_NE(installed, "a mix") << label << "\n" << differences(now, r.new_tree);
      continue;
    }
    ++overlapped;
    const bool old_won = first == "0\n";
    EXPECT_TRUE((first == "0\n" && second == "7\n") || (first == "7\n" && second == "0\n")) << label;
    const std::string loser_err = qv_test::read_file((old_won ? b : a) + ".err");
    EXPECT_NE(loser_err.find("Another setup"), std::string::npos) << label << "\n"
                                                                  << loser_err.substr(0, 2000);
    EXPECT_EQ(installed, old_won ? "old" : "new") << label;
  }
  EXPECT_GT(overlapped, 0) << "the two setups never ran at the same time";
}

}  // namespace
