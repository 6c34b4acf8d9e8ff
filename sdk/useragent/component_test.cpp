// QVUserAgent.dll registered with tools/qv_register_server in a fresh prefix and created through
// CoCreateInstance, as the account module creates it; its journal read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVUserAgent.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "sdk/useragent/journal.h"
#include "tests/support/test_prefix.h"

namespace {

using platform::com_ptr;

// Splits the journal on '\n'. The loop stops once start reaches the end, so a trailing newline
// adds no empty line: "a\nb\n" and "a\nb" both give {"a", "b"}.
std::vector<std::string> journal_lines() {
  std::vector<std::string> lines;
  const std::string text = qv_test::read_file(platform::utf16_to_utf8(qvuseragent::journal_path()));
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Runs the registration tool; its exit code.
std::uint32_t run_tool(const std::string& arguments) {
  const std::u16string tool = platform::utf8_to_utf16(qv_test::out_dir() + "/qv_register_server");
  platform::process p = platform::create_process(
      tool, platform::quote_argument(tool) + u" " + platform::utf8_to_utf16(arguments), u"");
  // 0xFFFF means the process did not start or did not finish within 30 seconds, so it cannot be
  // confused with the exit codes 0, 1 and 2 the tests compare.
  if (!p.valid() || p.wait(30000) != platform::wait_result::object_0) return 0xFFFF;
  std::uint32_t code = 0;
  p.exit_code(code);
  return code;
}

std::string library() { return qv_test::out_dir() + "/QVUserAgent.dll"; }

// The server's InprocServer32 key under the classes root. Its default value is the DLL path and
// ThreadingModel is the apartment model, as the first test checks.
const std::u16string kServerKey = u"CLSID\\{6EE9CD3E-A386-4DAE-9737-A759DBF927AE}\\InprocServer32";

std::u16string text(const platform::bstr& b) { return b.str(); }

class UserAgentComponent : public ::testing::Test {
 protected:
  // Registration writes machine-wide keys, so each test starts as administrator. Requiring S_OK
  // rather than S_FALSE means the thread was not initialised before, so TearDown's CoUninitialize
  // balances this call.
  void SetUp() override {
    ASSERT_TRUE(platform::set_administrator(true));
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  // Uses EXPECT, so a failure returns a null pointer, which callers check.
  com_ptr<IQVUserAgent> create() {
    com_ptr<IQVUserAgent> agent;
    EXPECT_EQ(CoCreateInstance(CLSID_QVUserAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IQVUserAgent,
                               agent.out_void()),
              S_OK);
    return agent;
  }

  qv_test::test_prefix prefix_;
};

TEST_F(UserAgentComponent, ToolRegistersAndUnregistersTheServer) {
  ASSERT_EQ(run_tool(library()), 0u);
  std::u16string path;
  ASSERT_EQ(platform::reg_get_string(platform::reg_hive::classes_root, kServerKey, u"", path), 0u);
  EXPECT_TRUE(path.ends_with(u"/QVUserAgent.dll")) << platform::utf16_to_utf8(path);
  std::u16string model;
  EXPECT_EQ(platform::reg_get_string(platform::reg_hive::classes_root, kServerKey, u"ThreadingModel", model),
            0u);
  EXPECT_EQ(model, u"Apartment");

  ASSERT_EQ(run_tool("-u " + library()), 0u);
  // Once unregistered, opening the key gives 2, which the test takes to mean the key is absent.
  EXPECT_EQ(platform::reg_open_key(platform::reg_hive::classes_root, kServerKey), 2u);
  EXPECT_EQ(run_tool("-u " + library()), 0u) << "unregistering twice is no failure";
  com_ptr<IQVUserAgent> agent;
  EXPECT_EQ(
      CoCreateInstance(CLSID_QVUserAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IQVUserAgent, agent.out_void()),
      REGDB_E_CLASSNOTREG);
}

TEST_F(UserAgentComponent, ToolFailuresHaveTheirExitCodes) {
  EXPECT_EQ(run_tool(""), 2u);
  EXPECT_EQ(run_tool(prefix_.path("missing.dll")), 1u);
  // QVAccount.dll is a server without self-registration.
  EXPECT_EQ(run_tool(qv_test::out_dir() + "/QVAccount.dll"), 1u);
  // Turned off last because it stays off for the rest of this test; the next SetUp turns it on
  // again.
  ASSERT_TRUE(platform::set_administrator(false));
  EXPECT_EQ(run_tool(library()), 1u) << "machine-wide keys need the administrator";
}

TEST_F(UserAgentComponent, KeepsTheDataPerBusinessIdAcrossObjects) {
  ASSERT_EQ(run_tool(library()), 0u);
  com_ptr<IQVUserAgent> first = create();
  ASSERT_TRUE(first);
  // 4294967301 is 2^32 + 5, beyond any 32-bit unsigned value; the test expects it back digit for
  // digit.
  const platform::bstr user_no(u"4294967301"), session(u"S1"), new_no(u"77");
  EXPECT_EQ(first->SetUserInfo(platform::bstr(u"UserNo").get(), user_no.get()), S_OK);
  EXPECT_EQ(first->SetUserInfo(platform::bstr(u"Sessionid").get(), session.get()), S_OK);
  EXPECT_EQ(first->SetUserInfo(platform::bstr(u"UserNewNumberName").get(), new_no.get()), S_OK);
  EXPECT_EQ(first->SetIsVip(1), S_OK);
  // The user info was set before either id was initialised, yet the second object reads the user
  // number under 7 and the session under 9.
  EXPECT_EQ(first->InitUserAgent(7), S_OK);
  EXPECT_EQ(first->InitUserAgent(9), S_OK);
  // Releasing the first object before creating the second shows the data outlives a single object;
  // the journal numbers the new object 2.
  first.reset();

  com_ptr<IQVUserAgent> second = create();
  ASSERT_TRUE(second);
  platform::bstr out;
  // Index 0 gives UserNo and 1 gives UserNewNumberName; index 5 for a user id and index 1 for a
  // session id are out of range.
  EXPECT_EQ(second->GetUserIdByBId(7, 0, out.out()), S_OK);
  EXPECT_EQ(text(out), u"4294967301");
  EXPECT_EQ(second->GetUserIdByBId(7, 1, out.out()), S_OK);
  EXPECT_EQ(text(out), u"77");
  EXPECT_EQ(second->GetSessionIdByBId(9, 0, out.out()), S_OK);
  EXPECT_EQ(text(out), u"S1");
  EXPECT_EQ(second->GetUserIdByBId(8, 0, out.out()), E_FAIL) << "an id never initialised";
  EXPECT_EQ(out.get(), nullptr);
  EXPECT_EQ(second->GetUserIdByBId(7, 5, out.out()), E_INVALIDARG);
  EXPECT_EQ(second->GetSessionIdByBId(7, 1, out.out()), E_INVALIDARG);

  // The enumeration walks the initialised ids in order and ends with S_FALSE.
  std::vector<std::int32_t> seen;
  ASSERT_EQ(second->InitEnumBussinessid(), S_OK);
  std::int32_t id = -1;
  // GetBussinessid reads the current id and MoveNextBussiness advances. Past the end,
  // GetBussinessid gives S_FALSE and sets the id to 0.
  while (second->GetBussinessid(&id) == S_OK) {
    seen.push_back(id);
    if (second->MoveNextBussiness() != S_OK) break;
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{7, 9}));
  EXPECT_EQ(second->GetBussinessid(&id), S_FALSE);
  EXPECT_EQ(id, 0);

  EXPECT_EQ(second->UnInitUserAgent(7), S_OK);
  EXPECT_EQ(second->UnInitUserAgent(7), S_FALSE);
  EXPECT_EQ(second->GetUserIdByBId(7, 0, out.out()), E_FAIL);
  EXPECT_EQ(second->Reserved22(), E_NOTIMPL);

  // Entries follow the call order: 0 to 2 are object 1's SetUserInfo calls, 3 is SetIsVip, 4 and 5
  // are the InitUserAgent calls, 6 is object 2's first GetUserIdByBId without its out-parameter,
  // and the last is Reserved22.
  const std::vector<std::string> lines = journal_lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "agent 1 24 \"UserNo\" \"4294967301\"");
  EXPECT_EQ(lines[3], "agent 1 36 1");
  EXPECT_EQ(lines[4], "agent 1 18 7");
  EXPECT_EQ(lines[6], "agent 2 29 7 0");
  EXPECT_EQ(lines.back(), "agent 2 22");
}

}  // namespace
