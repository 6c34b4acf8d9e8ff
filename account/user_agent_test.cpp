// The user agent with the account component (QVAccount.dll and its fixture) and the agent
// stand-in (QVUserAgent.dll, registered with tools/qv_register_server) in a fresh prefix. Both
// components write into one journal, so the order of their calls shows; timers are driven by
// posting the timer message to the agent's window, never by waiting.
#include "account/user_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "account/log_capture.h"
#include "platform/message_loop.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tests/support/pump.h"
#include "tests/support/script_runtime.h"
#include "tests/support/test_prefix.h"

namespace qv::account {
namespace {

using platform::com_ptr;
using platform::utf8_to_utf16;
using timers = std::vector<std::pair<std::uintptr_t, std::uint32_t>>;

constexpr std::int32_t kBusiness = 7;  // the business id Init gives, also the fixture's vas id

// Runs the registration tool with the given arguments and returns its exit code. A process that
// cannot be started or does not finish within 30 seconds gives 0xFFFF instead, so a caller
// comparing with 0 treats both as failure.
std::uint32_t run_register_tool(const std::string& arguments) {
  const std::u16string tool = utf8_to_utf16(qv_test::out_dir() + "/qv_register_server");
  platform::process p =
      platform::create_process(tool, platform::quote_argument(tool) + u" " + utf8_to_utf16(arguments), u"");
  if (!p.valid() || p.wait(30000) != platform::wait_result::object_0) return 0xFFFF;
  std::uint32_t code = 0;
  p.exit_code(code);
  return code;
}

// Splits on '\n' and drops the separators. A trailing newline adds no empty last line, because the
// loop stops once start reaches the end: "a\nb\n" gives {"a","b"}. Two newlines in a row do give
// an empty line: "a\n\nb" gives {"a","","b"}.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// SetUp writes the fixture path and the shared journal path into the prefix settings, and only
// then loads the account component. Both components log to the same journal file.
class UserAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::set_administrator(true));
    ASSERT_TRUE(platform::set_prefix_setting(
        "qvaccount_fixture", qv_test::source_dir() + "/sdk/qvaccount/fixtures/accounts.json"));
    ASSERT_TRUE(platform::set_prefix_setting("qvaccount_journal", journal_));
    ASSERT_TRUE(platform::set_prefix_setting("qvuseragent_journal", journal_));
    // CoInitialize must return exactly S_OK, so a thread that already has COM initialised fails
    // here; the CoUninitialize at the end of TearDown balances this call.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    LoadAccountComponent();
  }
  // The instance from GetInstance outlives every test, so Shutdown is what drops its timers,
  // window and interface references before the next test sets them again. After that the test
  // releases its own four references.
  void TearDown() override {
    agent_->Shutdown();
    identity_.reset();
    profile_.reset();
    vip_.reset();
    login_.reset();
    qv_test::pump_for(10);  // the component's own window goes on the loop
    CoUninitialize();
  }

  void Register() { ASSERT_EQ(run_register_tool(qv_test::out_dir() + "/QVUserAgent.dll"), 0u); }

  // The account component is loaded straight from its DLL through DllGetClassObject, so it needs
  // no registration, unlike the user agent. All four interfaces come from the one object created
  // as IQVLogin.
  void LoadAccountComponent() {
    void* library = CoLoadLibrary(utf8_to_utf16(qv_test::out_dir() + "/QVAccount.dll").c_str(), 1);
    ASSERT_NE(library, nullptr);
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(platform::get_proc_address(library, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(get(CLSID_QVAccount, IID_IClassFactory, factory.out_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQVLogin, login_.out_void()), S_OK);
    ASSERT_EQ(login_.query(IID_IQVUserIdentity, identity_), S_OK);
    ASSERT_EQ(login_.query(IID_IQVUserProfile, profile_), S_OK);
    ASSERT_EQ(login_.query(IID_IQVUserVip, vip_), S_OK);
  }

  // Logs alice in at the component and waits for its answer to arrive.
  void LogIn() {
    const platform::bstr user(u"alice"), password(u"secret"), none;
    ASSERT_EQ(login_->Login(user.get(), password.get(), none.get(), 0, 0), S_OK);
    // Keeps the message loop turning until the identity reports a nonzero user id. That is how the
    // test detects that the login answer has arrived.
    ASSERT_TRUE(qv_test::pump_until([&] {
      std::uint64_t id = 0;
      return SUCCEEDED(identity_->GetUserID(&id)) && id != 0;
    }));
  }

  // Component load, Init of the account object (business id 7), login finished with 0.
  void LoadedAndLoggedIn() {
    // kBusiness serves both as the business type and as the vas id handed to OnLoginSucceeded,
    // whose VIP flag is queried.
    agent_->SetBusinessType(kBusiness);
    agent_->SetAccountInterfaces(login_.get(), identity_.get(), profile_.get(), vip_.get());
    LogIn();
    agent_->OnLoginSucceeded(kBusiness);
  }

  // The journal's agent lines and the VIP query, agents numbered from 1 in this test.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    std::vector<std::string> numbers;
    for (const std::string& line : split_lines(qv_test::read_file(journal_))) {
      if (line == "vip 18 7") {
        out.push_back(line);
        continue;
      }
      // rfind from position 0 can only match at the start, so this is a prefix test. The agent
      // number runs from index 6 up to the next space.
      if (line.rfind("agent ", 0) != 0) continue;
      const std::size_t space = line.find(' ', 6);
      const std::string number = line.substr(6, space - 6);
      auto found = std::find(numbers.begin(), numbers.end(), number);
      // The position in numbers plus one is the 1-based number: the second distinct agent seen
      // becomes 2.
      if (found == numbers.end()) found = numbers.insert(numbers.end(), number);
      out.push_back("agent " + std::to_string(found - numbers.begin() + 1) + line.substr(space));
    }
    return out;
  }

  // The calls that give agent `n` the fixture's user.
  static std::vector<std::string> DataCalls(int n) {
    const std::string a = "agent " + std::to_string(n);
    return {a + " 24 \"UserNo\" \"9007199254740993\"",
            a + " 24 \"UserName\" \"alice\"",
            a + " 24 \"NickName\" \"Alice \xC3\x96\"",
            a + " 24 \"Sessionid\" \"S-alice-1\"",
            a + " 24 \"JumpKey\" \"J-alice\"",
            a + " 24 \"UserNewNumberName\" \"4294967301\"",
            "vip 18 7",
            a + " 36 1",
            a + " 18 7"};
  }

  // Concatenates the expected pieces in the order given, since Calls compares whole sequences.
  static std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  // Reads the timers currently set on the agent's window as (id, interval in ms) pairs.
  timers Armed() const { return platform::window_timers(agent_->Window()); }
  // Posts the timer message by hand and pumps for 20 ms, so the 5- and 15-minute intervals are
  // never waited for. The posted message is dispatched before the caller checks anything.
  void Fire(std::uintptr_t id) {
    ASSERT_TRUE(platform::post_message(agent_->Window(), platform::wm::timer, id, 0));
    qv_test::pump_for(20);
  }

  // prefix_ is declared first, so it is constructed before journal_ and log_, whose initialisers
  // take paths from it.
  qv_test::test_prefix prefix_;
  std::string journal_ = prefix_.path("calls.journal");
  log_capture log_{utf8_to_utf16(prefix_.path("account.etl"))};
  com_ptr<IQVLogin> login_;
  com_ptr<IQVUserIdentity> identity_;
  com_ptr<IQVUserProfile> profile_;
  com_ptr<IQVUserVip> vip_;
  // The same process-wide instance is shared by every test in the suite.
  CLuaUserAgent* agent_ = CLuaUserAgent::GetInstance();
};

TEST_F(UserAgentTest, LoginGivesTheDataAndTheTimersRefreshIt) {
  Register();
  LoadedAndLoggedIn();
  ASSERT_NE(agent_->Agent(), nullptr);
  EXPECT_EQ(Calls(), DataCalls(1));
  // After the login only the 5-minute timer is armed.
  EXPECT_EQ(Armed(), (timers{{3126, 300000}}));
  const auto m = log_.messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "bIsVip true"), m.end());
  // The last log message is the agent's initialisation for business 7, with result 0.
  EXPECT_EQ(m.back(), "InitUserAgent m_dwBusinessType: 7, hRet: 0");

  // Five minutes on: the agent is made anew, given the data, and the 15-minute timer runs.
  Fire(3126);
  // The first agent gets its "28 7" call before the second agent is created and given the same
  // data.
  EXPECT_EQ(Calls(), Join({DataCalls(1), {"agent 1 28 7"}, DataCalls(2)}));
  EXPECT_EQ(Armed(), (timers{{3125, 900000}}));
  // Fifteen minutes on, and again: each time a new agent with the data; the timer repeats.
  Fire(3125);
  Fire(3125);
  EXPECT_EQ(Calls(), Join({DataCalls(1),
                           {"agent 1 28 7"},
                           DataCalls(2),
                           {"agent 2 28 7"},
                           DataCalls(3),
                           {"agent 3 28 7"},
                           DataCalls(4)}));
  // 3125 is still the only timer, with the same interval, after firing twice.
  EXPECT_EQ(Armed(), (timers{{3125, 900000}}));

  const auto lines = log_.messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "UnInitUserAgent m_dwBusinessType: 7, hRet: 0"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "create m_pUserAgent hr: 0"), lines.end());
}

TEST_F(UserAgentTest, ConnectionLossStopsBothTimersAndResetsTheAgentWithoutData) {
  Register();
  LoadedAndLoggedIn();
  // After this, the loop's OnLoginSucceeded has 3125 to stop.
  Fire(3126);  // 3125 armed
  // Kick-out, connection fall and session time-out each reset the agent the same way.
  for (int reset = 0; reset < 3; ++reset) {
    SCOPED_TRACE(reset);
    agent_->OnLoginSucceeded(kBusiness);  // 3126 armed again, 3125 stopped
    EXPECT_EQ(Armed(), (timers{{3126, 300000}}));
    // Journal length just before the reset, so exactly one new line can be counted.
    const std::size_t before = Calls().size();
    // Held while the reset runs, so the new agent cannot be allocated at the old one's address.
    IQVUserAgent* old = agent_->Agent();
    ASSERT_NE(old, nullptr);
    old->AddRef();
    agent_->OnConnectionReset();
    EXPECT_TRUE(Armed().empty());
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), before + 1) << "the old agent's slot 28, and no data for the new one";
    // Checks only the last five characters, so the call matches whatever number its agent got.
    EXPECT_EQ(calls.back().substr(calls.back().size() - 5), " 28 7");
    EXPECT_NE(agent_->Agent(), nullptr);
    // Comparing pointers is meaningful only because the AddRef above keeps the old agent alive.
    EXPECT_NE(agent_->Agent(), old);
    old->Release();
  }
}

// Calling OnLoginSucceeded from the repeating state stops 3125 and arms 3126 again, so a fresh
// single refresh cycle starts.
TEST_F(UserAgentTest, SecondLoginRunsOneRefreshCycle) {
  Register();
  LoadedAndLoggedIn();
  Fire(3126);
  EXPECT_EQ(Armed(), (timers{{3125, 900000}}));
  agent_->OnLoginSucceeded(kBusiness);
  EXPECT_EQ(Armed(), (timers{{3126, 300000}}));
}

TEST_F(UserAgentTest, AgentThatCannotBeMadeIsSkipped) {
  // Not registered: loading and the login cope, nothing is called on a null agent.
  LoadedAndLoggedIn();
  EXPECT_EQ(agent_->Agent(), nullptr);
  EXPECT_TRUE(Calls().empty());
  auto m = log_.messages();
  ASSERT_GE(m.size(), 2u);
  // The first log message is the failed creation in SetAccountInterfaces. Its code is printed in
  // hex.
  EXPECT_EQ(m[0], "create m_pUserAgent hr: 80040154");
  EXPECT_EQ(m.back(), "m_pUserAgent NULL");
  // The refresh timer is armed even though there is no agent.
  EXPECT_EQ(Armed(), (timers{{3126, 300000}}));

  // Registered, then gone before the refresh: the re-created agent is missing, the data skipped.
  Register();
  // With the class now registered, the reset creates agent 1 without data, and the login that
  // follows gives it the data.
  agent_->OnConnectionReset();
  ASSERT_NE(agent_->Agent(), nullptr);
  agent_->OnLoginSucceeded(kBusiness);
  // "-u" unregisters the server, so the re-creation at the 5-minute timer fails.
  ASSERT_EQ(run_register_tool("-u " + qv_test::out_dir() + "/QVUserAgent.dll"), 0u);
  Fire(3126);
  EXPECT_EQ(agent_->Agent(), nullptr);
  // Agent 1 still receives its "28 7" call before being replaced, and no second agent appears.
  EXPECT_EQ(Calls(), Join({DataCalls(1), {"agent 1 28 7"}}));
  m = log_.messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2], "create m_pUserAgent hr: 80040154");
  EXPECT_EQ(m.back(), "m_pUserAgent NULL");
  EXPECT_EQ(Armed(), (timers{{3125, 900000}}));
  Fire(3125);
  // Firing 3125 with no agent adds nothing, so the count stays at one data pass plus one call.
  EXPECT_EQ(Calls().size(), DataCalls(1).size() + 1) << "no call on a null agent";
}

// ---- Tovrin.UserAgent

class UserAgentScriptTest : public UserAgentTest {
 protected:
  // Passes the snippet's results through table.concat_all, so several return values read as one
  // string such as "true,12".
  std::string Eval(const std::string& code) { return script_.eval(code, "table.concat_all"); }
  void SetUp() override {
    UserAgentTest::SetUp();
    // select('#', ...) counts trailing nils too, and tostring turns each value into text: a nil
    // result reads "nil", and an empty string leaves nothing after its comma.
    ASSERT_TRUE(
        script_.run("function table.concat_all(...) local t = {} "
                    "for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end "
                    "return table.concat(t, ',') end"));
  }
  qv_test::script_runtime script_;
};

TEST_F(UserAgentScriptTest, RegisteredAtInitAndEachMethodReachesItsSlot) {
  // Before RegisterScriptObject, GetObject finds nothing.
  EXPECT_EQ(Eval("GetObject('Tovrin.UserAgent')"), "nil") << "not before Init";
  Register();
  LoadedAndLoggedIn();
  // The registration that Init performs, made here by hand.
  CLuaUserAgent::RegisterScriptObject(script_.env);
  ASSERT_TRUE(script_.run("ua = GetObject('Tovrin.UserAgent')"));
  const std::size_t before = Calls().size();
  struct row {
    const char* call;
    const char* result;
    const char* journal;  // the agent's call, "" for none
    const char* log;
  };
  // The rows depend on their order. Init(9) adds business 9, so GetUserIdByBId(9) finds the "12"
  // set just before. The enumeration yields 7, then 9, then ends with MoveNextBussiness false and
  // 0. Remove(9) makes the later lookup fail. The dot calls pass a non-object as self and are
  // rejected before reaching the agent.
  const row rows[] = {
      {"ua:SetUserInfo('UserNo', '12')", "true", "agent 1 24 \"UserNo\" \"12\"",
       "strType: UserNo, strInfo: 12, hRet: 0"},
      {"ua:Init(9)", "true", "agent 1 18 9", "nBussinessId: 9, hRet: 0"},
      {"ua:GetUserIdByBId(9, 0)", "true,12", "agent 1 29 9 0",
       "nBussinessId: 9, nType: 0, strUserId: 12, hRet: 0"},
      {"ua:GetSessionIdByBId(7, 0)", "true,S-alice-1", "agent 1 33 7 0",
       "nBussinessId: 7, nType: 0, strSessionId: S-alice-1, hRet: 0"},
      {"ua:GetSessionIdByBId(8, 0)", "false,", "agent 1 33 8 0",
       "nBussinessId: 8, nType: 0, strSessionId: , hRet: -2147467259"},
      {"ua:InitEnumBussinessid()", "true", "agent 1 19", "hRet: 0"},
      {"ua:GetBussinessid()", "true,7", "agent 1 20", "nBussinessId: 7, hRet: 0"},
      {"ua:MoveNextBussiness()", "true", "agent 1 21", "hRet: 0"},
      {"ua:GetBussinessid()", "true,9", "agent 1 20", "nBussinessId: 9, hRet: 0"},
      {"ua:MoveNextBussiness()", "false", "agent 1 21", "hRet: 1"},
      {"ua:GetBussinessid()", "false,0", "agent 1 20", "nBussinessId: 0, hRet: 1"},
      {"ua:Remove(9)", "true", "agent 1 28 9", "nBussinessId: 9, hRet: 0"},
      {"ua:GetUserIdByBId(9, 0)", "false,", "agent 1 29 9 0",
       "nBussinessId: 9, nType: 0, strUserId: , hRet: -2147467259"},
      // A wrong object: nothing reaches the agent.
      {"ua.Init({}, 9)", "false", "", "ppLuaUserAgent NULL"},
      {"ua.GetBussinessid(1)", "false,0", "", "ppLuaUserAgent NULL"},
      {"ua.GetUserIdByBId(nil, 7, 0)", "false,", "", "ppLuaUserAgent NULL"},
  };
  // The journal length expected so far. A row with an empty journal string must leave it
  // unchanged.
  std::size_t calls = before;
  for (const row& r : rows) {
    SCOPED_TRACE(r.call);
    EXPECT_EQ(Eval(r.call), r.result);
    const auto journal = Calls();
    if (*r.journal) {
      ASSERT_EQ(journal.size(), calls + 1);
      EXPECT_EQ(journal.back(), r.journal);
      calls = journal.size();
    } else {
      EXPECT_EQ(journal.size(), calls);
    }
    EXPECT_EQ(log_.messages().back(), r.log);
  }
  const auto lines = log_.lines();
  // The last log record comes from the handler of the final rejected call.
  EXPECT_EQ(lines.back().function, "CLuaUserAgent::GetUserIdByBId");
}

TEST_F(UserAgentScriptTest, WithoutAnAgentEveryMethodAnswersNeutrally) {
  LoadedAndLoggedIn();  // QVUserAgent.dll not registered
  CLuaUserAgent::RegisterScriptObject(script_.env);
  ASSERT_TRUE(script_.run("ua = GetObject('Tovrin.UserAgent')"));
  // With no agent, every method returns false, plus 0 or an empty string as the getters' second
  // value, and logs "m_pUserAgent NULL".
  const std::pair<const char*, const char*> rows[] = {
      {"ua:Init(7)", "false"},
      {"ua:Remove(7)", "false"},
      {"ua:InitEnumBussinessid()", "false"},
      {"ua:GetBussinessid()", "false,0"},
      {"ua:MoveNextBussiness()", "false"},
      {"ua:SetUserInfo('a', 'b')", "false"},
      {"ua:GetSessionIdByBId(7, 0)", "false,"},
      {"ua:GetUserIdByBId(7, 0)", "false,"},
  };
  for (const auto& [call, result] : rows) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Eval(call), result);
    EXPECT_EQ(log_.messages().back(), "m_pUserAgent NULL");
  }
  // No journal line at all, not even the VIP query, since the data pass was skipped.
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace qv::account
