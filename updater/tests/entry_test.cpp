// The program's flow from its command line, with the operating system recorded.
#include "updater/entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/crypto/sha256.h"
#include "platform/message_loop.h"
#include "qvstat4.h"
#include "tests/support/no_proxy.h"
#include "tests/support/test_prefix.h"
#include "updater/package_record.h"
#include "updater/paths.h"
#include "updater/tests/fake_system.h"

namespace qv::updater {
namespace {

using testing::fake_system;
using testing::n;
using testing::process_ended;

const char16_t* const program_dir = u"C:\\Bex\\Program";
const char16_t* const module_path = u"C:\\Bex\\Program\\QVBexmere.exe";
const char16_t* const work_dir = u"C:\\users\\u\\Temp\\Prod_LiveUD_1.5.0.0";

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_test::clear_proxy_environment();
    std::filesystem::create_directories(n(program_dir));
    qv_test::write_file(n(module_path), "client");
    // The fake reports a version only for a file that exists and has an entry in versions, so both
    // the write at 36 and this entry are needed.
    sys_.versions[n(module_path)] = u"1.5.0.0";
    for (std::u16string_view f : self_copy_files) {
      qv_test::write_file(n(std::u16string(program_dir) + u"\\" + std::u16string(f)), "file");
    }
  }

  // Builds the command line that every run shares: the updater's own path, then the module,
  // description address, product and name. The extra arguments come last.
  std::vector<std::u16string> args(std::initializer_list<const char16_t*> extra) {
    std::vector<std::u16string> a{u"C:\\Bex\\Program\\QVBexmereLiveUD.exe",
                                  u"-module:C:\\Bex\\Program\\QVBexmere.exe",
                                  u"-xml:http://127.0.0.1:9/u.xml", u"-product:Prod", u"-name:Bexmere"};
    for (const char16_t* e : extra) a.emplace_back(e);
    return a;
  }

  // A package as a download leaves it (with its record), whose setup installs its version.
  void put_ready_setup(const char16_t* version = u"1.6.0.0") {
    const std::u16string setup = std::u16string(work_dir) + u"\\ProdSetup.exe";
    std::filesystem::create_directories(n(work_dir));
    qv_test::write_file(n(setup), "setup");
    sys_.versions[n(setup)] = version;
    // Set again so that the client is older than the setup on each call, even after an earlier
    // run's on_execute raised it.
    sys_.versions[n(module_path)] = u"1.5.0.0";
    // The digest is of "setup", the same bytes written at 55, so the record matches the file on
    // disk.
    sys_.settings[u"Prod/Package"] = format_package_record({setup, crypto::sha256_hex("setup"), 0});
    // Path and version are captured by value, so the hook stays valid in copies of sys_. Starting
    // the setup with a handle raises the client to the setup's version, as an install would.
    sys_.on_execute = [setup, v = std::u16string(version)](fake_system& sys, std::u16string_view file) {
      if (file == setup) sys.versions[n(module_path)] = v;
    };
  }

  std::vector<std::string> stat_lines() {
    std::istringstream in(qv_test::read_file(n(std::u16string(program_dir) + u"\\storage_stat.xml")));
    std::vector<std::string> out;
    // Each line is cut before "\tuser=", so only the leading fields are compared. A line without
    // that field stays whole, because find gives npos and substr then keeps everything.
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(0, l.find("\tuser=")));
    return out;
  }

  qv_test::test_prefix prefix_;
  fake_system sys_;
};

// The initial start copies the self copy files, then the data folder's local_stat.xml, flat into
// the work folder and starts the copy once. It takes no mutex and touches no firewall.
TEST_F(EntryTest, InitialStartCopiesItselfAndRestartsTheCopy) {
  std::filesystem::create_directories(n(u"C:\\Bex\\Program\\data"));
  qv_test::write_file(n(u"C:\\Bex\\Program\\data\\local_stat.xml"), "<stat/>");
  EXPECT_EQ(updater_main(args({u"-start:INIT", u"-Pid:55", u"-version:9.9.9.9"}), sys_), 0);
  EXPECT_EQ(sys_.terminate_others, 1);
  std::vector<std::u16string> expected(std::begin(self_copy_files), std::end(self_copy_files));
  expected.push_back(u"local_stat.xml");
  EXPECT_EQ(sys_.copied, expected);
  EXPECT_TRUE(sys_.file_exists(std::u16string(work_dir) + u"\\QVBexmereLiveUD.exe"));
  EXPECT_TRUE(sys_.file_exists(std::u16string(work_dir) + u"\\local_stat.xml"));
  ASSERT_EQ(sys_.created.size(), 1u);
  EXPECT_EQ(sys_.created[0].application, u"");
  EXPECT_EQ(sys_.created[0].command_line,
            std::u16string(work_dir) +
                u"\\QVBexmereLiveUD.exe -mode:manual \"-module:C:\\Bex\\Program\\QVBexmere.exe\" "
                u"-xml:http://127.0.0.1:9/u.xml -product:Prod -name:Bexmere -version:1.5.0.0 -Pid:55");
  EXPECT_TRUE(sys_.mutexes.empty());
  EXPECT_TRUE(sys_.firewall.empty());
}

TEST_F(EntryTest, SelfCopyFailures) {
  struct row {
    std::uint32_t error;
    bool restarted;
  };
  // A forced error 32 on one file still lets the copy be started. Errors 5 and 2 stop the restart
  // and close the client's window instead.
  for (const row r : {row{32, true}, row{5, false}, row{2, false}}) {
    // A copy of the fake for each row keeps each row's records apart, while the files in the
    // prefix are shared across rows.
    fake_system sys = sys_;
    sys.copy_errors[u"qvstat4.dll"] = r.error;
    EXPECT_EQ(updater_main(args({u"-start:init"}), sys), 0);
    EXPECT_EQ(sys.created.size(), r.restarted ? 1u : 0u) << r.error;
    if (r.restarted) {
      EXPECT_TRUE(sys.closed_windows.empty());
    } else {
      ASSERT_EQ(sys.closed_windows.size(), 1u);
      EXPECT_EQ(sys.closed_windows[0].first, u"QVUEFrameHostWnd");
      EXPECT_EQ(sys.closed_windows[0].second, u"TovrinBexmere");
    }
  }
}

// With -download_ok:1 in auto mode, the first instance is not restarted and runs the check itself:
// it authorises the firewall, sets the execution state, then calls exit_process, which the fake
// turns into process_ended.
TEST_F(EntryTest, DownloadOkKeepsTheInitialInstanceRunning) {
  // The description cannot be fetched: the check fails and the process ends.
  EXPECT_THROW(updater_main(args({u"-start:init", u"-download_ok:1", u"-mode:auto"}), sys_), process_ended);
  EXPECT_TRUE(sys_.created.empty());
  EXPECT_TRUE(sys_.mutexes.empty());
  ASSERT_EQ(sys_.firewall.size(), 1u);
  EXPECT_EQ(sys_.firewall[0].second, u"QVBexmereLiveUD");
  EXPECT_EQ(sys_.execution_state_calls, 1);
  EXPECT_EQ(sys_.log.back(), "exit");
  // -download_ok:0 restarts the copy like a plain initial start and passes the flag on.
  fake_system sys = sys_;
  sys.created.clear();
  EXPECT_EQ(updater_main(args({u"-start:init", u"-download_ok:0"}), sys), 0);
  ASSERT_EQ(sys.created.size(), 1u);
  // Without -Pid on the command line the copy still receives -Pid:0, placed after the passed-on
  // flag.
  EXPECT_NE(sys.created[0].command_line.find(u" -download_ok:0 -Pid:0"), std::u16string::npos);
}

TEST_F(EntryTest, RestartedCopyTakesTheMutexOnce) {
  // A name already in existing_mutexes makes the fake report the mutex as taken. The name is a
  // fixed prefix, then the product, then the default mode.
  sys_.existing_mutexes.insert(u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_Prod_manual");
  EXPECT_EQ(updater_main(args({}), sys_), 0);
  EXPECT_EQ(sys_.mutexes, std::vector<std::u16string>{u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_Prod_manual"});
  EXPECT_TRUE(sys_.firewall.empty());
  EXPECT_TRUE(sys_.log.empty());
}

TEST_F(EntryTest, UnknownModeDoesNothingAndExitsNormally) {
  put_ready_setup();
  // "Auto" differs in case from "auto", so the mode is unknown. The mutex name keeps the case as
  // given, and the ready setup is never started.
  EXPECT_EQ(updater_main(args({u"-mode:Auto"}), sys_), 0);
  EXPECT_EQ(sys_.mutexes, std::vector<std::u16string>{u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_Prod_Auto"});
  EXPECT_TRUE(sys_.shell.empty());
  ASSERT_EQ(sys_.firewall.size(), 1u);
  EXPECT_EQ(sys_.firewall[0].first, u"C:\\Bex\\Program\\QVBexmereLiveUD.exe");
}

TEST_F(EntryTest, ModuleWithoutVersionStopsBeforeTouchingAnything) {
  // With no version for the client, neither the initial nor the restarted form copies files,
  // starts a process, locks a mutex or creates the work folder, yet both return 0.
  sys_.versions.clear();
  EXPECT_EQ(updater_main(args({u"-start:init"}), sys_), 0);
  EXPECT_EQ(updater_main(args({}), sys_), 0);
  EXPECT_TRUE(sys_.copied.empty());
  EXPECT_TRUE(sys_.created.empty());
  EXPECT_TRUE(sys_.mutexes.empty());
  EXPECT_FALSE(std::filesystem::exists(n(work_dir)));
}

TEST_F(EntryTest, StatisticsOfTheHandOver) {
  qv_test::write_file(n(u"C:\\Bex\\Program\\local_stat.xml"), "<stat/>");
  sys_.versions[n(u"C:\\Bex\\Program\\QVBexmereLiveUD.exe")] = u"3.2.0.1";
  struct row {
    const char16_t* mode;
    bool starts;
    std::vector<std::string> clicks;
  };
  // Auto mode reports the start and its end, and manual mode reports only the end. An auto
  // hand-over whose start fails reports the start and a failure.
  const row rows[] = {
      {u"-mode:auto", true, {"click\tname=UpdateStart", "click\tname=UpdateEnd"}},
      {u"-mode:manual", true, {"click\tname=UpdateEnd"}},
      {u"-mode:auto", false, {"click\tname=UpdateStart", "click\tname=UpdateFailed"}},
  };
  for (const auto& r : rows) {
    std::filesystem::remove(n(u"C:\\Bex\\Program\\storage_stat.xml"));
    put_ready_setup();
    // put_ready_setup ran on sys_ first, so this copy carries the package record and the install
    // hook.
    fake_system sys = sys_;
    sys.shell_execute_succeeds = r.starts;
    EXPECT_EQ(updater_main(args({r.mode}), sys), 0);
    auto lines = stat_lines();
    ASSERT_EQ(lines.size(), r.clicks.size() + 1);
    EXPECT_EQ(lines[0].substr(0, 5), "init\t");
    // The init line's fields come from the fake's channel and peer id and from the version set at
    // 161.
    EXPECT_NE(
        lines[0].find("app_key=c3UdyIEznSipdRKbQC==\tproduct=qv_pathnet\tversion=3.2.0.1\tchannel=Public"
                      "\tpeer_id=0123456789ABCDEQ\tflag=1"),
        std::string::npos)
        << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), r.clicks);
  }
}

TEST_F(EntryTest, NoStatisticsCallWithoutLocalStatFile) {
  put_ready_setup();
  const std::uint32_t before = QVSTAT4_CallCount();
  EXPECT_EQ(updater_main(args({u"-mode:auto"}), sys_), 0);
  EXPECT_EQ(sys_.shell.size(), 2u);  // the hand-over ran
  EXPECT_EQ(QVSTAT4_CallCount(), before);
  EXPECT_FALSE(std::filesystem::exists(n(u"C:\\Bex\\Program\\storage_stat.xml")));
}

}  // namespace
}  // namespace qv::updater
