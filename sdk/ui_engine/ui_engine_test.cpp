/*
 * Drives the headless UI loader on the default runtime's Lua state. A fixture starts the virtual
 * file system and the loader, routes runtime errors into a list, and offers helpers that read
 * globals and run code. The tests load a folder package and a packed .xar package and check that
 * broken packages fail with one reported error each. They also exercise IsTerminal and ExitLoop
 * and replay the BasicControls progress line on an emulated terminal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVFSIO.h"
#include "QVLuaRuntime.h"
#include "QVUE.h"
#include "platform/console.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "sdk/vfs/pack/xar_pack.h"
#include "tests/support/test_prefix.h"

namespace {

// Filled by the runtime's error callback; each test clears it, so its count covers that test only.
std::vector<std::string> g_errors;
int collect_error(lua_State*, const char16_t*, const char* message, const char*) {
  g_errors.push_back(message);
  return 0;
}

class UiEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVFS_Init();
    QVUE_InitLoader(0);
    QVLRT_ErrorHandle(collect_error);
    g_errors.clear();
    env_ = QVLRT_GetEnv(0);
    rt_ = QVLRT_GetRuntime(env_, 0);
    L_ = QVLRT_GetLuaState(rt_);
  }
  void TearDown() override {
    // Clearing the handler first stops errors from reaching collect_error once the fixture is torn
    // down.
    QVLRT_ErrorHandle(nullptr);
    QVLRT_ReleaseRunTime(rt_);
    QVLRT_ReleaseEnv(env_);
    QVFS_Uninit();
  }
  std::string global_string(const char* name) {
    lua_getglobal(L_, name);
    std::string s = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "<none>";
    lua_pop(L_, 1);
    return s;
  }
  // Runs code in the globals; true when it ran without error.
  bool run(const char* code) {
    if (luaL_loadstring(L_, code) != 0) {
      // A compile error leaves its message on the stack; popping it keeps the stack balanced, and
      // the callback never sees it.
      lua_pop(L_, 1);
      return false;
    }
    return QVLRT_LuaCall(L_, 0, 0, u"test") == 0;
  }
  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME rt_ = nullptr;
  lua_State* L_ = nullptr;
  qv_test::test_prefix prefix_;
};

// onload.lua doubles 21 through util.lua, giving "42"; later() reaches the same script by a path
// with one backslash in the Lua string, giving 100.
const std::vector<std::pair<std::string, std::string>> kPackage = {
    {"onload.lua",
     "loaded_from = GetPackageDir()\n"
     "local twice = RunPackageScript('layout/util.lua', 21)\n"
     "util_result = tostring(twice)\n"
     "function later() return RunPackageScript('layout\\\\util.lua', 50) end\n"},
    {"layout/util.lua", "local n = ...\nreturn n * 2\n"},
};

TEST_F(UiEngineTest, LoadsAFolderPackageAndItsFurtherScripts) {
  // The doubled separator stays in loaded_from, so GetPackageDir must hand back the folder string
  // unchanged.
  const std::string dir = prefix_.path("work/Xar") + "//QVBexmereSetup";
  for (const auto& [name, content] : kPackage) qv_test::write_file(dir + "/" + name, content);
  ASSERT_EQ(QVUE_LoadXAR(dir.c_str()), 0);
  EXPECT_EQ(global_string("loaded_from"), dir);
  EXPECT_EQ(global_string("util_result"), "42");
  // A function the package defined keeps its package after loading.
  ASSERT_TRUE(run("later_result = tostring(later())"));
  EXPECT_EQ(global_string("later_result"), "100");
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(UiEngineTest, LoadsAPackedPackage) {
  const std::string dir = prefix_.path("work/Xar") + "//BasicControls";
  ASSERT_TRUE(vfs::write_xar(dir + ".xar", kPackage));
  // Mounts the archive over the folder path, so the loader reads onload.lua from the .xar through
  // the virtual file system.
  ASSERT_EQ(QVFS_MountDir(platform::utf8_to_utf16(dir).c_str(),
                          (u"xar@file://" + platform::utf8_to_utf16(dir) + u".xar$").c_str(), 0, 0),
            0);
  // Clears any value left in the state, so "42" must come from this load.
  run("util_result = nil");
  ASSERT_EQ(QVUE_LoadXAR(dir.c_str()), 0);
  EXPECT_EQ(global_string("util_result"), "42");
}

TEST_F(UiEngineTest, BrokenPackagesFailAndReportTheirErrors) {
  struct row {
    const char* name;
    const char* onload;      // null: no onload.lua at all
    const char* error_part;  // expected in the reported error
  } rows[] = {
      {"missing", nullptr, "cannot read"},
      {"syntax", "function (", "onload.lua"},
      {"throws", "error('package failed')", "package failed"},
      {"escapes", "RunPackageScript('../outside.lua')", "not inside the package"},
      {"absolute", "RunPackageScript('/etc/hostname')", "not inside the package"},
      {"no_script", "RunPackageScript('nothing.lua')", "cannot read script"},
      {"bad_script", "RunPackageScript('bad.lua')", "bad.lua"},
  };
  // Written one level above every package folder; "escaped" staying unset shows that
  // '../outside.lua' never ran.
  qv_test::write_file(prefix_.path("work/Xar/outside.lua"), "escaped = true");
  for (const row& r : rows) {
    const std::string dir = prefix_.path("work/Xar/") + r.name;
    if (r.onload) qv_test::write_file(dir + "/onload.lua", r.onload);
    // Every folder gets bad.lua, which does not compile; only the bad_script row runs it, and its
    // chunk name brings "bad.lua" into the message.
    qv_test::write_file(dir + "/bad.lua", "return ((");
    g_errors.clear();
    EXPECT_NE(QVUE_LoadXAR(dir.c_str()), 0) << r.name;
    // Each failure, whether in loading or in running, reaches the callback exactly once.
    ASSERT_EQ(g_errors.size(), 1u) << r.name;
    EXPECT_NE(g_errors[0].find(r.error_part), std::string::npos) << r.name << ": " << g_errors[0];
  }
  EXPECT_EQ(global_string("escaped"), "<none>");
  EXPECT_NE(QVUE_LoadXAR(nullptr), 0);
  EXPECT_NE(QVUE_LoadXAR(""), 0);
  // After all the failures, the loader has left the stack empty.
  EXPECT_EQ(lua_gettop(L_), 0);
}

}  // namespace

namespace {

// IsTerminal answers nil without an argument and for the number 1, which lua_tostring alone would
// accept as a string.
TEST_F(UiEngineTest, EngineGlobalsAnswerTerminalQuestionsAndEndTheLoop) {
  struct row {
    const char* code;
  } rows[] = {
      {"assert(type(IsTerminal('stdin')) == 'boolean')"},
      {"assert(type(IsTerminal('stdout')) == 'boolean')"},
      {"assert(type(IsTerminal('stderr')) == 'boolean')"},
      {"assert(IsTerminal('display') == nil)"},
      {"assert(IsTerminal() == nil)"},
      {"assert(IsTerminal(1) == nil)"},
  };
  for (const row& r : rows) EXPECT_TRUE(run(r.code)) << r.code;
  // Each name answers for its own stream.
  const struct {
    const char* name;
    platform::std_stream stream;
  } streams[] = {{"stdin", platform::std_stream::input},
                 {"stdout", platform::std_stream::output},
                 {"stderr", platform::std_stream::error}};
  for (const auto& s : streams) {
    const std::string code = std::string("assert(IsTerminal('") + s.name +
                             "') == " + (platform::is_terminal(s.stream) ? "true" : "false") + ")";
    EXPECT_TRUE(run(code.c_str())) << code;
  }

  // luaL_checkinteger rejects 'x', so the call raises instead of posting a quit.
  EXPECT_FALSE(run("ExitLoop('x')"));
  ASSERT_TRUE(run("ExitLoop(9)"));
  // ExitLoop(9) posted a quit message, so the loop returns 9.
  EXPECT_EQ(platform::run_message_loop(), 9);
}

}  // namespace

namespace {

// The setup's live progress line (BasicControls) drawn on a terminal stand-in: "\r" returns to
// the start of the line, "\b" one column back, and later characters overwrite earlier ones, as
// a terminal shows them.
TEST_F(UiEngineTest, ProgressLineRedrawnWithAShorterLabelShowsNothingOfTheLongerOne) {
  const std::string dir = qv_test::source_dir() + "/packages/BasicControls";
  ASSERT_EQ(QVUE_LoadXAR(dir.c_str()), 0) << (g_errors.empty() ? "" : g_errors[0]);
  // io.stderr is restored before assert(ok, err), so a failing step does not leave the fake writer
  // in place.
  ASSERT_TRUE(run(R"lua(
    local screen, col = {}, 1
    local real_stderr = io.stderr
    io.stderr = {
      write = function(self, ...)
        for _, piece in ipairs({...}) do
          for c in tostring(piece):gmatch(".") do
            if c == "\r" then col = 1
            elseif c == "\b" then col = math.max(1, col - 1)
            elseif c == "\n" then screen, col = {}, 1
            else screen[col] = c; col = col + 1 end
          end
        end
      end,
      flush = function() end,
    }
    local function shown() return (table.concat(screen):gsub("%s+$", "")) end
    local ok, err = pcall(function()
      local bar = BasicControls.NewProgressBar(10, true)
      bar:SetLabel("Waiting for the package")
      bar:Update(0)
      assert(shown() == "[..........]   0%  Waiting for the package", shown())
      bar:SetLabel("Installing")
      bar:Update(10000)
      shown_after_shorter = shown()
      bar:SetLabel("")
      bar:Update(5000)
      shown_without_label = shown()
    end)
    io.stderr = real_stderr
    assert(ok, err)
  )lua"))
      << (g_errors.empty() ? "" : g_errors.back());
  // Redrawing after a shorter label must blank the tail of "Waiting for the package"; shown()
  // trims trailing spaces, so blanked cells count as nothing.
  EXPECT_EQ(global_string("shown_after_shorter"), "[##########] 100%  Installing");
  // Update(5000) on the same 10-cell bar shows 50% as five filled cells, and an empty label leaves
  // nothing after the percentage.
  EXPECT_EQ(global_string("shown_without_label"), "[#####.....]  50%");
}

}  // namespace
