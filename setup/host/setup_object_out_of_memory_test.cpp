// The setup object when C++ allocation fails: each method gives its failure result or its
// ordinary one, never a crash, and the setup goes on afterwards. The shared failing allocator
// replaces operator new in this program; the script runtime allocates with realloc and is not
// affected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "QVLuaRuntime.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "setup/host/lua_install_app.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/script_runtime.h"
#include "tests/support/test_prefix.h"

namespace {

TEST(SetupObjectOutOfMemory, EveryAllocationThatFailsGivesTheFailureResultAndTheSetupGoesOn) {
  qv_test::test_prefix prefix;
  platform::set_administrator(true);
  ASSERT_EQ(
      platform::reg_set_string(platform::reg_hive::local_machine, u"Software\\QVTest", u"Name", u"value"),
      0u);
  qv_test::script_runtime r;
  RegisterSetupObject(r.env);
  lua_pushstring(r.L, prefix.path("oom").c_str());
  lua_setglobal(r.L, "temp");
  ASSERT_TRUE(
      r.run("setup = GetObject('Tovrin.QVBexmere.Setup.obj') "
            "statuses = {} function on_status(s) statuses[#statuses + 1] = s end "
            "function results(...) "
            "  local parts = {tostring(select('#', ...))} "
            "  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end "
            "  return table.concat(parts, ' ') "
            "end"))
      << r.error;
  ASSERT_EQ(r.eval("setup:IsFilePathValid(temp)", "results"), "1 true");

  struct row {
    const char* code;
    const char* failure;
    const char* success;
  };
  // Each is called with allocation failing from the first, second, third ... allocation on until
  // it succeeds. (GetPeerId is left out: reading the machine goes through the standard library's
  // non-throwing std::filesystem forms, which end the process when memory runs out.)
  const row rows[] = {
      {"setup:PathAppend('C:\\\\base', 'more')", "0", "1 C:\\base\\more"},
      {"setup:GetFreePartitionSpace(temp) > 0", "1 false", "1 true"},
      {"setup:IsFilePathValid(temp .. '/made/here')", "1 false", "1 true"},
      {"setup:SetInstallPath(temp .. '/installed')", "1 false", "1 true"},
      {"setup:ReadRegString('hkey_local_machine', 'Software\\\\QVTest', 'Name')", "0", "1 value"},
      {"setup:GetTempPath() ~= nil", "1 false", "1 true"},
      {"setup:AttachEvent('InstallStatusChanged', on_status) > 0", "1 false", "1 true"},
  };
  for (const row& x : rows) {
    int allowed = 0;
    std::string got;
    for (; allowed < 10000; ++allowed) {
      got = r.eval_within<qv_test::failing_allocations>(x.code, "results", allowed);
      if (got != x.failure) break;
    }
    EXPECT_EQ(got, x.success) << x.code << " with " << allowed << " allocations";
    EXPECT_GT(allowed, 0) << x.code << ": the first allocation must fail it";
    EXPECT_EQ(r.eval(x.code, "results"), x.success) << x.code << " afterwards";
  }

  // A handler was attached (perhaps more than once, by the rows above); status events reach it,
  // and one raised while memory is short is dropped rather than thrown at the install manager.
  {
    qv_test::failing_allocations failing;
    EXPECT_NO_THROW(LuaInstallApp::GetInstance()->OnStatusChanged(9));
  }
  EXPECT_EQ(r.eval("#statuses", "results"), "1 0");
  LuaInstallApp::GetInstance()->OnStatusChanged(3);
  EXPECT_EQ(r.eval("#statuses > 0, statuses[1], statuses[#statuses]", "results"), "3 true 3 3");
}

}  // namespace
