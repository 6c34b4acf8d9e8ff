// Runs QVBexmereSetup.exe and setups made with qv_make_setup as real programs, each in the
// test's own prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/special_folders.h"
#include "platform/thread.h"
#include "sdk/vfs/pack/xar_pack.h"
#include "tests/stub/stub_support.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;

namespace {

const char* kLibraries[] = {"QVBexmereSetupUI.dll", "QVLuaRuntime.dll",  "QVFSIO.dll", "QVUE.dll",
                            "QVGraphic.dll",        "QVGraphicPlus.dll", "qvstat4.dll"};

using stub_test::run;
using stub_test::run_result;
using stub_test::shell_quote;
using stub_test::work_folders;

class StubRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = qv_test::out_dir();
    ASSERT_FALSE(out_.empty());
    stub_ = out_ + "/QVBexmereSetup.exe";
    ASSERT_TRUE(fs::exists(stub_));
  }
  // A payload folder: the installer library and what it loads, a packed BasicControls whose
  // onload.lua records what it sees, an unpacked QVBexmereSetup that ends the loop with
  // `exit_code`, and program files that are unpacked while the UI runs.
  std::string make_payload(int exit_code, const std::string& setup_script = "") {
    const std::string payload = prefix_.path("payload");
    for (const char* lib : kLibraries) {
      fs::create_directories(payload);
      fs::copy_file(out_ + "/" + lib, payload + "/" + lib, fs::copy_options::overwrite_existing);
    }
    const std::string marker = prefix_.path("marker.txt");
    EXPECT_TRUE(vfs::write_xar(payload + "/Xar/BasicControls.xar",
                               {{"onload.lua", "local f = io.open('" + marker +
                                                   "', 'w'); f:write(tostring(IsTerminal('stdout')), ' ', "
                                                   "GetPackageDir()); f:close()"}}));
    qv_test::write_file(payload + "/Xar/QVBexmereSetup/onload.lua",
                        setup_script.empty() ? "ExitLoop(" + std::to_string(exit_code) + ")" : setup_script);
    program_ = std::string(3 << 20, '\0');
    for (std::size_t i = 0; i < program_.size(); ++i) program_[i] = static_cast<char>((i * 7919u) >> 5);
    qv_test::write_file(payload + "/Program/QVBexmere.exe", program_);
    qv_test::write_file(payload + "/-preInstall/Program/LuaQVAccount.dll", "account");
    return payload;
  }
  std::string build_setup(const std::string& payload, const std::string& name = "QVBexmereSetup_web.exe") {
    const std::string setup = prefix_.path(name);
    run_result r =
        run(prefix_, out_ + "/qv_make_setup",
            "--level 0 " + shell_quote(stub_) + " " + shell_quote(payload) + " " + shell_quote(setup));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return setup;
  }
  std::string make_setup(int exit_code) { return build_setup(make_payload(exit_code)); }
  qv_test::test_prefix prefix_;
  std::string out_;
  std::string stub_;
  std::string program_;
};

TEST_F(StubRunTest, BuiltSetupUnpacksRunsTheScriptsAndExitsWithTheirCode) {
  const std::string setup = make_setup(7);
  run_result r = run(prefix_, setup, "/S -KeepWorkDir -InstallDir:'C:\\Games\\Bexmere'");
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string marker = qv_test::read_file(prefix_.path("marker.txt"));
  EXPECT_EQ(marker.rfind("false ", 0), 0u) << marker;
  EXPECT_NE(marker.find("Xar//BasicControls"), std::string::npos) << marker;

  const auto folders = work_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path work = folders[0];
  EXPECT_TRUE(fs::exists(work / "QVBexmereSetupUI.dll"));
  EXPECT_TRUE(fs::exists(work / "Xar/BasicControls.xar"));
  EXPECT_EQ(qv_test::read_file((work / "Program/QVBexmere.exe").string()), program_)
      << "unpacked while the UI ran";
  EXPECT_EQ(qv_test::read_file((work / "-preInstall/Program/LuaQVAccount.dll").string()), "account");
  EXPECT_FALSE(fs::exists(prefix_.path("drive_c/Games/Bexmere")));

  // Without -KeepWorkDir the work folder goes away at the end.
  fs::remove_all(work);
  r = run(prefix_, setup, "");
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(StubRunTest, DamagedSetupsFailCleanly) {
  const std::string setup = make_setup(0);
  const std::string bytes = qv_test::read_file(setup);
  // The archive lies between the stub and the trailer; a version block may follow the trailer.
  const std::size_t stub_size = fs::file_size(stub_);
  const std::size_t trailer = bytes.rfind("QVSETUP1");
  ASSERT_NE(trailer, std::string::npos);
  struct row {
    const char* name;
    std::string content;
    const char* message_part;
  } rows[] = {
      {"cut in half", bytes.substr(0, bytes.size() / 2), "incomplete or damaged"},
      {"cut inside the trailer", bytes.substr(0, trailer + 20), "incomplete or damaged"},
      {"archive zeroed",
       bytes.substr(0, stub_size) + std::string(trailer - stub_size, '\0') + bytes.substr(trailer),
       "damaged"},
  };
  for (const row& r : rows) {
    const std::string path = prefix_.path("damaged.exe");
    qv_test::write_file(path, r.content);
    fs::permissions(path, fs::perms::owner_all);
    run_result result = run(prefix_, path, "-KeepWorkDir");
    EXPECT_EQ(result.exit_code, 2) << r.name;
    EXPECT_NE(result.err.find(r.message_part), std::string::npos) << r.name << ": " << result.err;
    EXPECT_TRUE(work_folders().empty()) << r.name;
    EXPECT_FALSE(fs::exists(prefix_.path("drive_c/Program Files/Tovrin"))) << r.name;
  }
}

TEST_F(StubRunTest, BareStubRunsAnUnpackedWorkFolder) {
  const std::string work = prefix_.path("work");
  qv_test::write_file(work + "/Xar/BasicControls/onload.lua", "basic = true");
  qv_test::write_file(work + "/Xar/QVBexmereSetup/onload.lua", "ExitLoop(basic and 5 or 6)");
  // The installer library comes from the stub's own folder.
  run_result r = run(prefix_, stub_, "-WorkDir:" + shell_quote(work));
  EXPECT_EQ(r.exit_code, 5) << r.err;

  // One in the work folder is preferred (this one is not a library, so loading fails).
  qv_test::write_file(work + "/QVBexmereSetupUI.dll", "not a library");
  r = run(prefix_, stub_, "-WorkDir:" + shell_quote(work));
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("cannot load the installer library"), std::string::npos) << r.err;

  // Without a work folder a bare stub has nothing to run.
  r = run(prefix_, stub_, "");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("carries no package"), std::string::npos) << r.err;
}

// A UI package that does not load leaves no UI to end the setup: the setup says why and ends
// with its own code instead of waiting for ever.
TEST_F(StubRunTest, UiPackageThatDoesNotLoadEndsTheSetupWithItsOwnCode) {
  struct row {
    const char* name;
    void (*spoil)(const std::string& payload);
    const char* message_part;
  } rows[] = {
      {"setup package missing", [](const std::string& p) { fs::remove_all(p + "/Xar/QVBexmereSetup"); },
       "cannot read script 'onload.lua'"},
      {"setup package damaged",
       [](const std::string& p) {
         fs::remove_all(p + "/Xar/QVBexmereSetup");
         qv_test::write_file(p + "/Xar/QVBexmereSetup.xar", std::string(4096, '\x5a'));
       },
       "cannot read script 'onload.lua'"},
      {"script error in onload.lua",
       [](const std::string& p) {
         qv_test::write_file(p + "/Xar/QVBexmereSetup/onload.lua",
                             "local x = nil\nerror('the setup UI broke')\n");
       },
       "the setup UI broke"},
      {"basic controls do not compile",
       [](const std::string& p) {
         fs::remove(p + "/Xar/BasicControls.xar");
         qv_test::write_file(p + "/Xar/BasicControls/onload.lua", "function (");
       },
       "BasicControls"},
  };
  for (const row& r : rows) {
    const std::string payload = make_payload(0);
    r.spoil(payload);
    const std::string setup = build_setup(payload);
    fs::remove_all(payload);
    const run_result result = run(prefix_, setup, "/S", 30);
    EXPECT_EQ(result.exit_code, 10) << r.name << ": " << result.err;
    EXPECT_NE(result.err.find("user interface could not be loaded"), std::string::npos)
        << r.name << ": " << result.err;
    EXPECT_NE(result.err.find(r.message_part), std::string::npos) << r.name << ": " << result.err;
    EXPECT_TRUE(work_folders().empty()) << r.name;
  }
}

// Work folders that killed setups left behind go at the next start; the folder of a setup that
// is still running stays.
TEST_F(StubRunTest, AbandonedWorkFoldersAreRemovedAndOnesInUseStay) {
  // This setup's UI waits until the test lets it go.
  const std::string payload = make_payload(0);
  const std::string release = prefix_.path("release");
  qv_test::write_file(payload + "/Xar/QVBexmereSetup/onload.lua",
                      "while not io.open('" + release + "') do os.execute('sleep 0.05') end\nExitLoop(0)\n");
  const std::string waiting_setup = build_setup(payload, "waiting.exe");
  const std::string quick_setup = make_setup(3);

  const std::string temp = platform::to_native_path(platform::temp_path());
  const std::string stale = temp + "/QVSetup_999999_1";
  qv_test::write_file(stale + "/Program/QVBexmere.exe", "left behind by a killed setup");
  qv_test::write_file(temp + "/QVSetup_note.txt", "a file, not a work folder");
  qv_test::write_file(temp + "/Other_1/keep.txt", "not ours");

  const std::string waiting_command = "env QV_PREFIX=" + shell_quote(prefix_.root()) +
                                      " timeout -s KILL 60 " + shell_quote(waiting_setup) +
                                      " </dev/null >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(waiting_command.c_str()), 0);
  // Wait for the running setup's own folder (the stale one is there from the start).
  fs::path running;
  for (int i = 0; i < 600 && running.empty(); ++i) {
    for (const fs::path& f : work_folders()) {
      if (f != fs::path(stale) && fs::exists(f / "Xar")) running = f;
    }
    if (running.empty()) platform::sleep_ms(50);
  }
  ASSERT_FALSE(running.empty()) << "the waiting setup did not start";

  const run_result r = run(prefix_, quick_setup, "");
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_FALSE(fs::exists(stale)) << "a folder no setup holds is removed";
  EXPECT_TRUE(fs::exists(running / "QVBexmereSetupUI.dll")) << "the running setup's folder stays";
  EXPECT_TRUE(fs::exists(temp + "/QVSetup_note.txt"));
  EXPECT_TRUE(fs::exists(temp + "/Other_1/keep.txt"));

  qv_test::write_file(release, "");
  for (int i = 0; i < 600 && fs::exists(running); ++i) platform::sleep_ms(50);
  EXPECT_FALSE(fs::exists(running)) << "the waiting setup removes its own folder when it ends";
}

// A full disk under the temporary folder is not a damaged setup.
TEST_F(StubRunTest, FullTemporaryDiskIsToldApartFromADamagedSetup) {
  // The UI waits for the install, which learns the extraction's result.
  const std::string setup = build_setup(make_payload(
      0,
      "local setup = GetObject('Tovrin.QVBexmere.Setup.obj')\n"
      "setup:AttachEvent('InstallStatusChanged', function(s)\n"
      "  if s == 4 then ExitLoop(setup:GetInstallErrorCode()) elseif s == 3 then ExitLoop(0) end\n"
      "end)\n"
      "setup:StartInstall()\n"));
  const std::string temp = platform::to_native_path(platform::temp_path());
  fs::create_directories(temp);
  struct row {
    const char* name;
    std::uintmax_t size;  // of the temporary folder's disk
    int exit_code;
  } rows[] = {
      // The UI's files do not fit: the setup cannot start.
      {"while unpacking the UI", 256 * 1024, 11},
      // The UI's files fit, the 3 MB program does not: the UI reports the failed extraction.
      {"while unpacking the rest", 0, 2},
  };
  std::uintmax_t first_phase = 0;
  for (const char* lib : kLibraries) first_phase += fs::file_size(out_ + "/" + lib);
  rows[1].size = first_phase + 2 * 1024 * 1024;
  for (const row& r : rows) {
    const std::string mount = "mount -t tmpfs -o size=" + std::to_string(r.size) + " qv_stub_test " +
                              shell_quote(temp) + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      GTEST_SKIP()
          << "cannot mount a small tmpfs over the temporary folder here (needs root in a mount namespace)";
    }
    const run_result result = run(prefix_, setup, "/S", 60);
    std::system(("umount " + shell_quote(temp)).c_str());
    EXPECT_EQ(result.exit_code, r.exit_code) << r.name << ": " << result.err;
    EXPECT_NE(result.err.find("not enough disk space in"), std::string::npos) << r.name << ": " << result.err;
    EXPECT_EQ(result.err.find("damaged"), std::string::npos) << r.name << ": " << result.err;
  }
}

}  // namespace
