/*
 * Drives the exported Runs, Set7zResult and ReleaseUI entry points against folders made under a
 * test prefix, where each UI package is an unpacked folder or a .xar file under the work folder's
 * Xar. Every package's onload.lua appends a tag to the Lua global `trail`, so the text read back
 * shows which packages ran and in what order. The fixture holds its own runtime handle and reads
 * `trail` through it after Runs. Each table row clears the work folder and `trail` first and calls
 * ReleaseUI afterwards, so one row's files and mounts do not reach the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVFSIO.h"
#include "QVGraphic.h"
#include "QVLuaRuntime.h"
#include "QVSetupUI.h"
#include "platform/message_loop.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sdk/vfs/pack/xar_pack.h"
#include "setup/host/registration.h"
#include "setup/install/install_manager.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"

extern "C" {
// Declared here with the same C signatures the exports have in entry.cpp.
std::int32_t Runs(const char16_t*, const char16_t*, const char16_t*, const char16_t*);
std::int32_t Set7zResult(std::int32_t);
std::int32_t ReleaseUI();
}

namespace {

using qv::install::InstallManager;
namespace install_status = qv::install::install_status;

// The entry points take UTF-16 text, while the test builds its paths in UTF-8.
std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// A package whose onload.lua appends "<tag>;" to the global `trail`.
std::vector<std::pair<std::string, std::string>> package(const std::string& tag) {
  // Appending rather than assigning makes the load order visible: BasicControls then
  // QVBexmereSetup gives "basic;setup;".
  return {{"onload.lua", "trail = (trail or '') .. '" + tag + ";'\n"}};
}

void write_folder(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, content] : files) qv_test::write_file(folder + "/" + name, content);
}

// Path of the debug helper inside the setup package; its RegisterObject adds "debug;", and the
// expected trails put it before both packages.
const std::string kDebugHelper = "layout/DebugHelper/DebugHelper_pr.lua";
const std::string kDebugHelperBody = "function RegisterObject() trail = (trail or '') .. 'debug;' end\n";

class SetupEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = prefix_.path("temp/work");
    // Must match the folder Runs joins onto the work folder, or no package is found.
    xar_ = work_ + "/Xar";
    env_ = QVLRT_GetEnv(0);
    rt_ = QVLRT_GetRuntime(env_, 0);
    L_ = QVLRT_GetLuaState(rt_);
    // Starts each test with `trail` unset, so a leftover value from an earlier Runs cannot pass a
    // check.
    lua_pushnil(L_);
    lua_setglobal(L_, "trail");
  }
  void TearDown() override {
    // Waits for the install worker and unmounts the file system before the runtime handles go.
    ReleaseUI();
    QVLRT_ReleaseRunTime(rt_);
    QVLRT_ReleaseEnv(env_);
  }
  // Only the command line varies between calls; the install folder and package path are fixed so
  // the settings test can compare them.
  std::int32_t runs(const std::string& command_line = "") {
    return Runs(w(work_).c_str(), w(prefix_.path("drive_c/Program Files/Tovrin/Bexmere")).c_str(),
                w(prefix_.path("downloads/QVBexmereSetup_web.exe")).c_str(), w(command_line).c_str());
  }
  std::string trail() {
    lua_getglobal(L_, "trail");
    // An unset `trail` reads as empty text, which is what the rows that load nothing expect.
    std::string s = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "";
    lua_pop(L_, 1);
    return s;
  }

  qv_test::test_prefix prefix_;
  std::string work_;
  std::string xar_;
  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME rt_ = nullptr;
  lua_State* L_ = nullptr;
};

// The packed file is always present; each row adds an unpacked folder for neither, one or both
// packages, and each package independently loads from its folder when there is one.
TEST_F(SetupEntryTest, UnpackedFoldersTakePrecedenceOverPackedFiles) {
  struct row {
    const char* name;
    bool basic_folder, basic_packed, setup_folder, setup_packed;
    const char* expected;
  } rows[] = {
      {"both packed", false, true, false, true, "basic:packed;setup:packed;"},
      {"basic unpacked", true, true, false, true, "basic:folder;setup:packed;"},
      {"setup unpacked", false, true, true, true, "basic:packed;setup:folder;"},
      {"both unpacked", true, true, true, true, "basic:folder;setup:folder;"},
  };
  for (const row& r : rows) {
    // Clearing the whole work folder keeps a folder written by an earlier row from taking
    // precedence in this one.
    platform::remove_tree(work_);
    if (r.basic_folder) write_folder(xar_ + "/BasicControls", package("basic:folder"));
    if (r.basic_packed) {
      ASSERT_TRUE(vfs::write_xar(xar_ + "/BasicControls.xar", package("basic:packed")));
    }
    if (r.setup_folder) write_folder(xar_ + "/QVBexmereSetup", package("setup:folder"));
    if (r.setup_packed) {
      ASSERT_TRUE(vfs::write_xar(xar_ + "/QVBexmereSetup.xar", package("setup:packed")));
    }
    lua_pushnil(L_);
    lua_setglobal(L_, "trail");
    EXPECT_EQ(runs(), 0) << r.name;
    EXPECT_EQ(trail(), r.expected) << r.name;
    ReleaseUI();  // drops the mounts before the next row
  }
}

TEST_F(SetupEntryTest, DebugHelperRunsBeforeThePackagesWhenPresent) {
  struct row {
    const char* name;
    bool helper_in_folder;
    bool helper_in_packed;
    const char* expected;
  } rows[] = {
      {"absent", false, false, "basic;setup;"},
      {"in the unpacked setup package", true, false, "debug;basic;setup;"},
      {"in the packed setup package", false, true, "debug;basic;setup;"},
  };
  for (const row& r : rows) {
    platform::remove_tree(work_);
    write_folder(xar_ + "/BasicControls", package("basic"));
    auto setup = package("setup");
    // The helper goes only into the package form that is written, so each row proves that form
    // alone is searched for it.
    if (r.helper_in_packed) {
      setup.emplace_back(kDebugHelper, kDebugHelperBody);
      ASSERT_TRUE(vfs::write_xar(xar_ + "/QVBexmereSetup.xar", setup));
    } else {
      if (r.helper_in_folder) setup.emplace_back(kDebugHelper, kDebugHelperBody);
      write_folder(xar_ + "/QVBexmereSetup", setup);
    }
    lua_pushnil(L_);
    lua_setglobal(L_, "trail");
    EXPECT_EQ(runs(), 0) << r.name;
    EXPECT_EQ(trail(), r.expected) << r.name;
    ReleaseUI();
  }
}

// Runs gives 0 even when no UI loads; the failure shows only in which tags reached `trail`.
TEST_F(SetupEntryTest, RunsReturnsZeroWhenPackagesFail) {
  struct row {
    const char* name;
    const char* basic_onload;  // null: no BasicControls at all
    const char* setup_onload;
    const char* expected;
  } rows[] = {
      {"no packages", nullptr, nullptr, ""},
      {"basic fails, setup is not loaded", "trail = 'basic;' error('broken')", "trail = trail .. 'setup;'",
       "basic;"},
      {"basic does not compile", "trail = (", "trail = 'setup;'", ""},
      {"setup fails", "trail = 'basic;'", "error('broken')", "basic;"},
      {"setup missing", "trail = 'basic;'", nullptr, "basic;"},
  };
  for (const row& r : rows) {
    platform::remove_tree(work_);
    platform::make_folders(xar_);
    if (r.basic_onload) qv_test::write_file(xar_ + "/BasicControls/onload.lua", r.basic_onload);
    if (r.setup_onload) qv_test::write_file(xar_ + "/QVBexmereSetup/onload.lua", r.setup_onload);
    lua_pushnil(L_);
    lua_setglobal(L_, "trail");
    EXPECT_EQ(runs(), 0) << r.name;
    EXPECT_EQ(trail(), r.expected) << r.name;
    // A failed load must leave nothing behind on the Lua stack.
    EXPECT_EQ(lua_gettop(L_), 0) << r.name;
    ReleaseUI();
  }
}

TEST_F(SetupEntryTest, BringsUpGraphicsAndHandsTheManagerItsSettings) {
  write_folder(xar_ + "/BasicControls", package("basic"));
  write_folder(xar_ + "/QVBexmereSetup", package("setup"));
  // Runs must bring up the graphics library with FreeType on and hand its three paths to the
  // manager unchanged.
  EXPECT_EQ(runs("-InstallDir:\"C:\\x\""), 0);
  EXPECT_EQ(QV_IsGraphicLibInited(), 1);
  EXPECT_EQ(QV_IsFreeTypeEnabled(), 1);
  InstallManager* manager = InstallManager::GetInstance();
  EXPECT_EQ(manager->GetWorkPath(), w(work_));
  EXPECT_EQ(manager->GetDefaultInstallPath(), w(prefix_.path("drive_c/Program Files/Tovrin/Bexmere")));
  EXPECT_EQ(manager->GetPackagePath(), w(prefix_.path("downloads/QVBexmereSetup_web.exe")));

  // The command line reaches the manager; silent mode, once on, stays on for the process.
  struct row {
    const char* command_line;
    bool silent;
  } rows[] = {{"", false}, {"-Silent -mode:auto", false}, {"-mode:auto x/sy", true}, {"", true}};
  for (const row& r : rows) {
    // Each pass releases the previous UI before Runs brings it up again on the same manager.
    ReleaseUI();
    EXPECT_EQ(runs(r.command_line), 0);
    EXPECT_EQ(manager->IsSilent(), r.silent) << r.command_line;
  }
}

TEST_F(SetupEntryTest, AnOverlongWorkFolderLoadsNoUiButStillReturnsZero) {
  // Three hundred characters exceed the joined-path limit, so Runs has no UI folder, reports that,
  // and still returns 0 without running any script.
  work_ = prefix_.path("temp/") + std::string(300, 'w');
  EXPECT_EQ(runs(), 0);
  EXPECT_EQ(trail(), "");
}

TEST_F(SetupEntryTest, RegisteredNamesAreReachableFromScripts) {
  write_folder(xar_ + "/BasicControls", package("basic"));
  write_folder(xar_ + "/QVBexmereSetup", package("setup"));
  ASSERT_EQ(runs(), 0);
  int previous = 0;
  // The table rows must number 1, 2, 3 and on without gaps, ten in all.
  for (const setup_host::registration_row& row : setup_host::registration_table()) {
    EXPECT_EQ(row.number, previous + 1) << "the table is in order";
    previous = row.number;
    for (const setup_host::script_name& n : row.names) {
      bool present = false;
      switch (n.kind) {
        case setup_host::script_name_kind::global_object:
          // Global objects are fetched through the script function GetObject, and that call itself
          // must succeed.
          lua_getglobal(L_, "GetObject");
          lua_pushstring(L_, n.name);
          ASSERT_EQ(QVLRT_LuaCall(L_, 1, 1, u"test"), 0);
          present = !lua_isnil(L_, -1);
          lua_pop(L_, 1);
          break;
        case setup_host::script_name_kind::script_class:
          luaL_getmetatable(L_, n.name);
          present = lua_istable(L_, -1);
          lua_pop(L_, 1);
          break;
        case setup_host::script_name_kind::lua_global:
          lua_getglobal(L_, n.name);
          present = !lua_isnil(L_, -1);
          lua_pop(L_, 1);
          break;
      }
      // A name must be reachable exactly when it or its row is marked joined.
      EXPECT_EQ(present, row.joined || n.joined) << "row " << row.number << ": " << n.name;
    }
  }
  EXPECT_EQ(previous, 10);
}

TEST_F(SetupEntryTest, RowFiveMakesOneOperationControllerOnTheUIThread) {
  write_folder(xar_ + "/BasicControls", package("basic"));
  write_folder(xar_ + "/QVBexmereSetup", package("setup"));
  auto receivers = [] {
    int n = 0;
    for (const std::u16string& c : platform::thread_loop_holdings().window_classes) {
      // Counts the receiver windows the operation controller made on this thread's message loop.
      n += c == u"Tovrin::ORN::AsynOPControler::AsynReceiver";
    }
    return n;
  };
  ASSERT_EQ(runs(), 0);
  EXPECT_EQ(receivers(), 1) << "its receiver window belongs to the thread that called Runs";
  // A second Runs in the same process must not add a controller.
  ASSERT_EQ(runs(), 0);
  EXPECT_EQ(receivers(), 1) << "one controller per process";
}

TEST_F(SetupEntryTest, ExtractionResultMinusOneDoesNotFinishExtraction) {
  write_folder(xar_ + "/BasicControls", package("basic"));
  write_folder(xar_ + "/QVBexmereSetup", package("setup"));
  ASSERT_EQ(runs(), 0);
  InstallManager* manager = InstallManager::GetInstance();
  // From another thread, as the stub's unpacking thread does.
  platform::thread([] { Set7zResult(-1); }).join();
  EXPECT_EQ(manager->GetInstallErrorCode(), -1);
  manager->StartInstall();
  EXPECT_EQ(manager->GetStatus(), install_status::kInstalling);
  // Several timer periods pass; the install keeps waiting for extraction.
  int ticks = 0;
  // Five 100 ms ticks give the manager's own timer time to act on the result if it were going to.
  const std::uintptr_t timer = platform::set_thread_timer(100, [&](std::uintptr_t) { ++ticks; });
  ASSERT_TRUE(qv_test::pump_until([&] { return ticks >= 5; }));
  platform::kill_thread_timer(timer);
  EXPECT_EQ(manager->GetStatus(), install_status::kInstalling);

  // A failure code does finish extraction: the install then ends as failed with that code.
  platform::thread([] { Set7zResult(7); }).join();
  // Pumping lets the manager's timer see code 7 and end the install.
  ASSERT_TRUE(qv_test::pump_until([&] { return manager->GetStatus() != install_status::kInstalling; }));
  EXPECT_EQ(manager->GetStatus(), install_status::kFailed);
  EXPECT_EQ(manager->GetInstallErrorCode(), 7);
}

}  // namespace
