// Runs QVBexmereSetup.exe and setups made with qv_make_setup as real programs, each in the
// test's own prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/special_folders.h"
#include "sdk/vfs/pack/xar_pack.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;

namespace {

const char* kLibraries[] = {"QVBexmereSetupUI.dll", "QVLuaRuntime.dll", "QVFSIO.dll", "QVUE.dll", "QVGraphic.dll"};

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

struct run_result {
  int exit_code = -1;
  std::string err;
};

// Runs a program with QV_PREFIX set to the test's prefix; a run that hangs is ended after 60 s.
run_result run(const qv_test::test_prefix& prefix, const std::string& program, const std::string& args) {
  const std::string err_file = prefix.path("stderr.txt");
  const std::string command = "env QV_PREFIX=" + shell_quote(prefix.root()) + " timeout 60 " + shell_quote(program) + " " +
                              args + " </dev/null >" + shell_quote(prefix.path("stdout.txt")) + " 2>" + shell_quote(err_file);
  const int status = std::system(command.c_str());
  run_result r;
  // Normal end: the exit code is in the second byte of the wait status.
  if (status != -1 && (status & 0x7f) == 0) r.exit_code = (status >> 8) & 0xff;
  r.err = qv_test::read_file(err_file);
  return r;
}

// The stub's work folders in the temporary folder of the current prefix.
std::vector<fs::path> work_folders() {
  std::vector<fs::path> found;
  std::error_code ec;
  const std::string temp = platform::to_native_path(platform::temp_path());
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("QVSetup_", 0) == 0) found.push_back(it->path());
  }
  return found;
}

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
  std::string make_payload(int exit_code) {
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
    qv_test::write_file(payload + "/Xar/QVBexmereSetup/onload.lua", "ExitLoop(" + std::to_string(exit_code) + ")");
    program_ = std::string(3 << 20, '\0');
    for (std::size_t i = 0; i < program_.size(); ++i) program_[i] = static_cast<char>((i * 7919u) >> 5);
    qv_test::write_file(payload + "/Program/QVBexmere.exe", program_);
    qv_test::write_file(payload + "/-preInstall/Program/LuaQVAccount.dll", "account");
    return payload;
  }
  std::string make_setup(int exit_code) {
    const std::string setup = prefix_.path("QVBexmereSetup_web.exe");
    run_result r = run(prefix_, out_ + "/qv_make_setup", "--level 0 " + shell_quote(stub_) + " " + shell_quote(make_payload(exit_code)) + " " +
                                                             shell_quote(setup));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return setup;
  }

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
  EXPECT_EQ(qv_test::read_file((work / "Program/QVBexmere.exe").string()), program_) << "unpacked while the UI ran";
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
      {"archive zeroed", bytes.substr(0, stub_size) + std::string(trailer - stub_size, '\0') + bytes.substr(trailer),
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

}  // namespace
