// Loading the account component into the one CLuaQVUserEvent: from the folder given, the four
// interfaces and both connections, and nothing left behind by a failure or by unloading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "account/lua_qvuser.h"
#include "platform/message_loop.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;

namespace {

using qv::account::CLuaQVUserEvent;

// Whether the file is mapped into this process (a library still loaded). Only a library without
// unique symbols (the small test components) is really unmapped when freed.
bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

bool holds_nothing(const CLuaQVUserEvent& user) {
  return !user.m_login && !user.m_identity && !user.m_profile && !user.m_vip && !user.m_point1 &&
         !user.m_point2 && user.m_cookie1 == 0 && user.m_cookie2 == 0 && user.m_library == nullptr &&
         user.m_window == 0;
}

class ComponentLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::set_prefix_setting(
        "qvaccount_fixture", qv_test::source_dir() + "/sdk/qvaccount/fixtures/accounts.json"));
  }
  void TearDown() override {
    qv::account::unload_component();
    EXPECT_TRUE(holds_nothing(CLuaQVUserEvent::Instance()));
    EXPECT_TRUE(platform::thread_loop_holdings().window_classes.empty());
  }
  qv_test::test_prefix prefix_;
};

TEST_F(ComponentLoader, LoadsFromTheFolderGivenAndUnloadsCompletely) {
  const std::string copy = prefix_.path("host/");
  fs::create_directories(copy);
  fs::copy_file(qv_test::out_dir() + "/QVAccount.dll", copy + "QVAccount.dll");
  // A reference of the test's own keeps the library loaded (it stays mapped anyway: the C++
  // library's unique symbols make it impossible to unload), so that its count of live objects
  // can be read after the module let go.
  void* own = CoLoadLibrary(platform::utf8_to_utf16(copy + "QVAccount.dll").c_str(), 1);
  ASSERT_TRUE(own != nullptr);
  auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(platform::get_proc_address(own, "DllCanUnloadNow"));
  ASSERT_TRUE(can_unload != nullptr);
  ASSERT_EQ(can_unload(), S_OK);
  qv::account::load_component(platform::utf8_to_utf16(copy));
  CLuaQVUserEvent& user = CLuaQVUserEvent::Instance();
  ASSERT_TRUE(user.Loaded());
  EXPECT_TRUE(user.m_library != nullptr);
  EXPECT_EQ(user.m_cookie1, 1u);
  EXPECT_EQ(user.m_cookie2, 1u);
  EXPECT_EQ(can_unload(), S_FALSE);
  // A second load keeps the component it has.
  IQVLogin* const login = user.m_login.get();
  qv::account::load_component(platform::utf8_to_utf16(qv_test::out_dir() + "/"));
  EXPECT_EQ(user.m_login.get(), login);

  qv::account::unload_component();
  EXPECT_TRUE(holds_nothing(user));
  EXPECT_EQ(can_unload(), S_OK) << "the module still holds an object of the component";
  CoFreeLibrary(own);
}

TEST_F(ComponentLoader, AFailedLoadLeavesNothingLoaded) {
  struct failure {
    const char* name;
    const char* library;  // copied as QVAccount.dll; null: no file
  } const failures[] = {
      {"no file", nullptr},
      {"no DllGetClassObject", "QVTestNoExports.dll"},
      {"no factory for the account class", "QVTestComponent.dll"},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.name);
    const std::string folder = prefix_.path(std::string("case-") + std::to_string(&f - failures) + "/");
    fs::create_directories(folder);
    if (f.library) fs::copy_file(qv_test::out_dir() + "/" + f.library, folder + "QVAccount.dll");
    qv::account::load_component(platform::utf8_to_utf16(folder));
    EXPECT_TRUE(holds_nothing(CLuaQVUserEvent::Instance()));
    EXPECT_FALSE(mapped(folder + "QVAccount.dll"));
  }
}

TEST_F(ComponentLoader, TheSinkAnswersForBothEventInterfaces) {
  CLuaQVUserEvent& user = CLuaQVUserEvent::Instance();
  void* first = nullptr;
  void* second = nullptr;
  void* unknown = nullptr;
  void* other = reinterpret_cast<void*>(1);
  ASSERT_EQ(user.QueryInterface(IID_IQVUserEvents, &first), S_OK);
  ASSERT_EQ(user.QueryInterface(IID_IQVUserEvents2, &second), S_OK);
  ASSERT_EQ(user.QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(first, static_cast<IQVUserEvents*>(&user));
  EXPECT_EQ(second, static_cast<IQVUserEvents2*>(&user));
  EXPECT_EQ(unknown, first);
  EXPECT_EQ(user.QueryInterface(IID_IQVLogin, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(user.QueryInterface(IID_IQVUserEvents, nullptr), E_POINTER);
}

}  // namespace
