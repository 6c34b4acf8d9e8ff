// The account module in a real host process: the client stand-in QVBexmere.exe -script: with the
// real runtime, LuaQVAccount.dll and the substitute QVAccount.dll beside it (the build's output
// folder, a copy without the component, and an installed product), the component's journal in
// the prefix as the witness.
//
// Each host script runs rows (name, call) and writes one line per row to a result file:
// "name<TAB>results<TAB>journal lines the call wrote, joined by ' | '".
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "account/module_log.h"
#include "platform/event_trace.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

// One case of a host script. lua_rows turns the call into a function and the name into the key of
// its result line. read_results splits that line back into results and journal, which expect_rows
// compares with the expected strings exactly as written.
struct row {
  const char* name;
  const char* call;     // a Lua expression of `user`
  const char* results;  // as the script shows them: (a, "b", nil)
  const char* journal;  // lines joined by " | "
};

// The script's common part: `user`, show(), the rows' runner and its result file.
std::string script_prelude(const std::string& result_file) {
  // The result file's path is spliced between the two raw strings as the argument of io.open.
  // journal_size takes the journal's length before each call, and journal_since keeps only the
  // complete lines the call appended. show formats strings with %q and other values with tostring,
  // and prints "<user>" for userdata whose IsInitCompleted field can be read. pcall turns a
  // failing call into "error ..." in the results column. The flush after the whole batch leaves
  // the file complete even when a handler then calls HostExit.
  return R"lua(
local user = GetObject("Tovrin.QVUser.Factory"):CreateInstance()
local journal_path = os.getenv("QV_PREFIX") .. "/system/QVAccount.journal"
local function journal_size()
  local f = io.open(journal_path, "rb")
  if not f then return 0 end
  local n = f:seek("end")
  f:close()
  return n
end
local function journal_since(pos)
  local f = io.open(journal_path, "rb")
  if not f then return "" end
  f:seek("set", pos)
  local text = f:read("*a") or ""
  f:close()
  local out = {}
  for line in text:gmatch("([^\n]*)\n") do out[#out + 1] = line end
  return table.concat(out, " | ")
end
local function show(...)
  local out = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    local is_user = type(v) == "userdata" and select(2, pcall(function() return v.IsInitCompleted end))
    if is_user then out[#out + 1] = "<user>"
    elseif type(v) == "string" then out[#out + 1] = string.format("%q", v)
    else out[#out + 1] = tostring(v) end
  end
  return "(" .. table.concat(out, ", ") .. ")"
end
local result_file = assert(io.open(")lua" +
         result_file + R"lua(", "w"))
local function run_rows(rows)
  for _, r in ipairs(rows) do
    local pos = journal_size()
    local ok, shown = pcall(function() return show(r[2]()) end)
    result_file:write(r[1], "\t", ok and shown or ("error " .. tostring(shown)), "\t", journal_since(pos), "\n")
  end
  result_file:flush()
end
)lua";
}

// Builds a Lua table literal of {name, function} pairs. The name goes inside double quotes, but
// the call is pasted unquoted after "return", so it must be a valid Lua expression list. Example:
// {"GetVas", "user:GetVas()"} becomes  {"GetVas", function() return user:GetVas() end},
std::string lua_rows(const std::vector<row>& rows) {
  std::string out = "{\n";
  for (const row& r : rows)
    out += std::string("  {\"") + r.name + "\", function() return " + r.call + " end},\n";
  return out + "}";
}

// One parsed result line: the shown results and the joined journal lines, which may be empty.
struct seen_row {
  std::string results, journal;
};

// Splits each line at its first two tabs, and everything after the second tab is the journal.
// Example: "GetVas\t(7)\t" gives results "(7)" and journal "". Lines with fewer than two tabs are
// skipped, and a repeated name keeps its last line.
std::map<std::string, seen_row> read_results(const std::string& file) {
  std::map<std::string, seen_row> out;
  for (const std::string& line : qv_e2e::read_lines(file)) {
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    out[line.substr(0, tab1)] = {line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)};
  }
  return out;
}

// A row missing from the file counts as one failure, and its two comparisons are skipped. Every
// message carries the row's name.
void expect_rows(const std::map<std::string, seen_row>& seen, const std::vector<row>& rows) {
  for (const row& r : rows) {
    const auto it = seen.find(r.name);
    if (it == seen.end()) {
      ADD_FAILURE() << r.name << ": no result";
      continue;
    }
    EXPECT_EQ(it->second.results, r.results) << r.name;
    EXPECT_EQ(it->second.journal, r.journal) << r.name;
  }
}

// Runs in this order in a single batch, so later rows depend on earlier ones. Init comes before
// the logins, Logout comes before IsSessionLoginAfterLogout, and GetVas after SetVasID still
// expects 7. SessionLoginTable and SessionLoginTooBig expect 1 with no journal line, so those
// calls must not reach the component. KeyLoginEx passes negative infinity and expects the journal
// to record -2147483648.
const std::vector<row> kSessionRows = {
    {"IsLogInAtStart", "user:IsLogIn()", "(false)", "identity 4"},
    {"Init", "user:Init(5, 'a', 'b', 'c', 7, 'D:/update/')", "(true)",
     "login 3 5 \"a\" \"b\" \"c\" 7 \"D:/update/\""},
    {"GetVas", "user:GetVas()", "(7)", ""},
    {"SetVasID", "user:SetVasID('12')", "()", "login 20 \"12\""},
    {"GetVasAfterSetVasID", "user:GetVas()", "(7)", ""},
    {"UpdateUserInfo", "user:UpdateUserInfo()", "()", "login 21"},
    {"LoginByVerifyCode", "user:LoginByVerifyCode('bob', 'hunter2', '', 'x7k', true, 0)", "(0)",
     "login 16 \"x7k\" | login 5 \"bob\" \"hunter2\" \"\" 1 0"},
    {"TokenLogin", "user:TokenLogin('T-alice', 'b', 'c', 'd')", "(0)",
     "login 7 \"T-alice\" \"b\" \"c\" \"d\""},
    {"KeyLogin", "user:KeyLogin('K-alice')", "(0)", "login 8 \"K-alice\""},
    {"KeyLoginEx", "user:KeyLoginEx(-1/0, 'K')", "(-2147467259)", "login 9 -2147483648 \"K\""},
    {"JumpKeyLogin", "user:JumpKeyLogin('J-alice')", "(0)", "login 22 \"J-alice\""},
    {"RefreshVerifyCodePicture", "user:RefreshVerifyCodePicture()", "(0)", "login 10"},
    {"GetVerifyType", "user:GetVerifyType()", "(\"picture\")", "login 17"},
    {"SendSms", "user:SendSms('13800000001', 'a', 'b', 2)", "(0)", "login 24 \"13800000001\" \"a\" \"b\" 2"},
    {"SmsLogin", "user:SmsLogin('13800000001', '2468', 1, 't', 2, 3, 'u')", "(0)",
     "login 25 \"13800000001\" \"2468\" 1 \"t\" 2 3 \"u\""},
    {"CancelLogin", "user:CancelLogin()", "(0)", "login 12"},
    {"GetJumpKeyLoggedOut", "user:GetJumpKey()", "(\"\")", "login 13 0"},
    {"GetJumpKeyNewLoggedOut", "user:GetJumpKeyNew(6)", "(\"\")", "login 13 6"},
    {"SendChannelMessageEx", "user:SendChannelMessageEx('a', 'b', 1, 3, 4, 'c')", "(true, 1)",
     "login 23 \"a\" \"b\" 1 3 4 \"c\""},
    {"GetDeviceID", "user:GetDeviceID()", "(\"DEV-0001\")", "login 18"},
    {"GetDeviceSign", "user:GetDeviceSign()", "(\"SIGN-0001\")", "login 19"},
    {"GetCommonParamData", "user:GetCommonParamData()", "(\"{\\\"os\\\":\\\"linux\\\"}\")", "login 26"},
    {"GetAuthUserState", "user:GetAuthUserState()", "(1)", "login 27"},
    {"SetAuthUserState", "user:SetAuthUserState(0)", "()", "login 28 0"},
    {"SessionLoginBig", "user:SessionLogin('9007199254740993', 'S-alice-1', 1, 2)", "(0)",
     "login 6 9007199254740993 \"S-alice-1\" 1 2"},
    {"IsSessionLogin", "user:IsSessionLogin()", "(true)", ""},
    {"SessionLoginTable", "user:SessionLogin({}, 'S', 1, 2)", "(1)", ""},
    {"SessionLoginTooBig", "user:SessionLogin('18446744073709551616', 'S', 1, 2)", "(1)", ""},
    {"Logout", "user:Logout()", "(0)", "login 11"},
    {"IsSessionLoginAfterLogout", "user:IsSessionLogin()", "(false)", ""},
};

// Run once the logout's answer came (the answers of the logins above came before it), so that
// the next OnGetUserInfoFinish is this login's.
const std::vector<row> kLoginRows = {
    {"Login", "user:Login('alice', 'secret', '', false, false)", "(0)",
     "login 5 \"alice\" \"secret\" \"\" 0 0"},
};

// Run from the OnGetUserInfoFinish handler of alice's login.
const std::vector<row> kLoggedInRows = {
    {"IsLogIn", "user:IsLogIn()", "(true)", "identity 4"},
    {"GetUserID", "user:GetUserID()", "(9.007199254741e+15)", "identity 4"},
    {"GetUserIDEx", "type(user:GetUserIDEx()), getmetatable(user:GetUserIDEx())", "(\"userdata\", nil)",
     "identity 4 | identity 4"},
    {"GetUserName", "user:GetUserName()", "(\"alice\")", "identity 5"},
    {"GetNickName", "user:GetNickName()", "(\"Alice Ö\")", "identity 7"},
    {"GetAccount", "user:GetAccount()", "(3)", "identity 8"},
    {"GetJumpKeyNew", "user:GetJumpKeyNew(6)", "(\"J-alice-6\")", "login 13 6"},
    {"GetRank", "user:GetRank()", "(12)", "profile 3"},
    {"GetOrderFails", "user:GetOrder()", "(0)", "profile 4"},
    {"GetIsSpecialNum", "user:GetIsSpecialNum()", "(true)", "profile 11"},
    {"GetImgURL", "user:GetImgURL()", "(\"http://127.0.0.1/alice.png\")", "profile 15"},
    {"GetIsVip", "user:GetIsVip()", "(1)", "vip 18 7"},
    {"GetIsVipEx", "user:GetIsVipEx(-1)", "(0)", "vip 18 -1"},
    {"GetPayName", "user:GetPayName()", "(\"yearly\")", "vip 28 7"},
    {"GetIsYearEx", "user:GetIsYearEx(7)", "(true)", "vip 38 7"},
    {"GetRegisterTimeEx3", "user:GetRegisterTimeEx(3)", "(\"\")", "vip 40 3"},
    {"IsInitCompleted", "user:IsInitCompleted()", "(true)", ""},
    {"GetAutoLoginSign", "user:GetAutoLoginSign()", "(\"sign\")", ""},
    {"GetFallCode", "user:GetFallCode()", "(1)", ""},
    {"GetUserInfo", "user:GetUserInfo()", "(<user>)", ""},
};

// Each test gets a fresh prefix. The host is the build's output folder, a reduced copy of it, or
// an installed product.
class AccountHost : public ::testing::Test {
 protected:
  // The component reads its accounts from the source tree's fixture. Port 9 on loopback is the
  // update server, so the self-update started by Init never leaves the machine.
  void SetUp() override {
    out_ = qv_test::out_dir();
    ASSERT_TRUE(fs::exists(out_ + "/LuaQVAccount.dll"));
    ASSERT_TRUE(platform::set_prefix_setting(
        "qvaccount_fixture", qv_test::source_dir() + "/sdk/qvaccount/fixtures/accounts.json"));
    // Init starts the module's self-update: keep it on loopback (a closed port).
    ASSERT_TRUE(platform::set_prefix_setting("account_update_server", "127.0.0.1:9"));
  }
  // Every run writes its script to the same file, so each call replaces the previous script. extra
  // follows the quoted -script: argument, and env is handed to the started process.
  qv_e2e::run_result host(const std::string& folder, const std::string& script, const std::string& extra = "",
                          const std::vector<std::string>& env = {}) {
    const std::string file = prefix_.path("host_script.lua");
    qv_test::write_file(file, script);
    return qv_e2e::run_program(prefix_, folder + "/QVBexmere.exe", "'-script:" + file + "' " + extra, env);
  }
  // The file that script_prelude's io.open writes. All row batches of one run append to this
  // single file.
  std::string results_file() const { return prefix_.path("results.txt"); }

  qv_test::test_prefix prefix_;
  std::string out_;
};

// The handlers are nested so the batches run in sequence. The session rows run at once. When the
// logout finishes, the login row runs and attaches OnGetUserInfoFinish. That handler runs the
// logged-in rows and exits with 0 only when result is 0 and the object reports IsInitCompleted.
TEST_F(AccountHost, MethodsReachTheComponentWithTheirArgumentsAndResults) {
  // Answers arrive in the order of the calls: after the logout's, only the last login's follows.
  const std::string script = script_prelude(results_file()) + "run_rows(" + lua_rows(kSessionRows) + ")\n" +
                             "user:AttachEvent('OnLogoutFinish', function()\n"
                             "  run_rows(" +
                             lua_rows(kLoginRows) +
                             ")\n"
                             "  user:AttachEvent('OnGetUserInfoFinish', function(object, result)\n"
                             "    if result == 0 and object:IsInitCompleted() then run_rows(" +
                             lua_rows(kLoggedInRows) + ") HostExit(0) end\n  end)\nend)\n";
  const qv_e2e::run_result r = host(out_, script);
  // Exit code 0 means the innermost handler reached HostExit(0), so all three batches had the
  // chance to write.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto seen = read_results(results_file());
  expect_rows(seen, kSessionRows);
  expect_rows(seen, kLoginRows);
  expect_rows(seen, kLoggedInRows);
}

// The expected exit codes follow the host's rules: HostExit passes its code through, hitting the
// -timeout limit ends with 5, a script error with 4, and a run without -script: with 0.
TEST_F(AccountHost, ExitCodeIsTheScriptsAndTheTimeBoundHolds) {
  EXPECT_EQ(host(out_, "HostExit(7)").exit_code, 7);
  EXPECT_EQ(host(out_, "user_ends_later = true", "-timeout:300").exit_code, 5);
  EXPECT_EQ(host(out_, "error('broken script')").exit_code, 4);
  // Started without -script: the stand-in only records its start, as before.
  const qv_e2e::run_result plain = qv_e2e::run_program(prefix_, out_ + "/QVBexmere.exe", "-x");
  EXPECT_EQ(plain.exit_code, 0);
}

// Methods forwarded to the component answer nil when it is absent. IsLogIn, IsInitCompleted,
// GetFallCode, AttachEvent and GetVas are expected to still give real values. The journal is never
// created.
TEST_F(AccountHost, WithoutTheComponentMethodsAnswerNil) {
  // The host copied to a folder without QVAccount.dll.
  const std::string folder = prefix_.path("bare");
  fs::create_directories(folder);
  // The same host files as the output folder, minus QVAccount.dll.
  for (const char* file : {"QVBexmere.exe", "QVLuaRuntime.dll", "QVFSIO.dll", "LuaQVAccount.dll"})
    fs::copy_file(out_ + "/" + file, folder + "/" + file);
  const std::vector<row> rows = {
      {"CreateInstance", "type(user)", "(\"userdata\")", ""},
      {"Login", "user:Login('alice', 'secret', '', 0, 0)", "(nil)", ""},
      {"SessionLogin", "user:SessionLogin(42, 'S', 0, 0)", "(nil)", ""},
      {"GetUserID", "user:GetUserID()", "(nil)", ""},
      {"GetIsVipEx", "user:GetIsVipEx(7)", "(nil)", ""},
      {"GetDeviceID", "user:GetDeviceID()", "(nil)", ""},
      {"UnInit", "user:UnInit()", "(nil)", ""},
      {"IsLogIn", "user:IsLogIn()", "(false)", ""},
      {"IsInitCompleted", "user:IsInitCompleted()", "(true)", ""},
      {"GetFallCode", "user:GetFallCode()", "(1)", ""},
      {"AttachEvent", "user:AttachEvent('OnLoginFinish', print)", "(1)", ""},
      {"GetVas", "user:GetVas()", "(0)", ""},
  };
  const qv_e2e::run_result r =
      host(folder, script_prelude(results_file()) + "run_rows(" + lua_rows(rows) + ") HostExit(0)");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_rows(read_results(results_file()), rows);
  EXPECT_FALSE(fs::exists(prefix_.path("system/QVAccount.journal")));
}

// The module's log through the environment setting, as a developer enables it for a host.
std::vector<std::string> trace_lines(const std::string& sink) {
  std::vector<std::string> lines;
  const platform::trace_sink_contents contents = platform::read_trace_sink(platform::utf8_to_utf16(sink));
  for (const platform::trace_record& record : contents.records) {
    EXPECT_EQ(record.header.Class.Level, qv::account::kLogLevel);
    EXPECT_EQ(record.header.Class.Type, qv::account::kLogEventType);
    const auto line = platform::decode_trace_text_line(record.payload);
    if (!line) {
      ADD_FAILURE() << "undecodable payload";
      continue;
    }
    EXPECT_EQ(line->control_guid, qv::account::kTraceControlGuid);
    lines.push_back(platform::utf16_to_utf8(line->text));
  }
  return lines;
}

// Three runs show how the level setting and the component's presence shape the log: level 4 with
// the component, level 0, and level 4 without it.
TEST_F(AccountHost, ComponentLoadingIsLoggedAtLevelFour) {
  const std::string sink4 = prefix_.path("level4.trace");
  const std::string env4 = "QV_TRACE=" + platform::trace_environment_entry(qv::account::kTraceControlGuid, 4,
                                                                           platform::utf8_to_utf16(sink4));
  ASSERT_EQ(host(out_, "HostExit(0)", "", {env4}).exit_code, 0);
  const std::vector<std::string> lines = trace_lines(sink4);
  // At least four lines, since the loader, the connections and the agent creation each log.
  ASSERT_GE(lines.size(), 4u);
  // Only loader, connect and user-agent lines may appear at level 4, so any other source writing
  // here fails the test.
  for (const std::string& line : lines)
    EXPECT_TRUE(line.rfind("[load - component_loader.cpp - ", 0) == 0 || line.rfind("[connect - ", 0) == 0 ||
                line.rfind("[CLuaUserAgent::CreateAgent - user_agent.cpp - ", 0) == 0)
        << line;
  // A substring search over all lines, because the order of the lines is not checked.
  auto has = [&](const std::string& part) {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("] loaded ")) << lines.front();
  EXPECT_TRUE(has("] created the login object"));
  EXPECT_TRUE(has("] connected to the first event interface, cookie 1"));
  EXPECT_TRUE(has("] connected to the second event interface, cookie 1"));
  EXPECT_TRUE(has("] account component ready"));
  // Loading creates the user agent; its class is not registered in this prefix.
  EXPECT_TRUE(has("] create m_pUserAgent hr: 80040154"));

  // Enabled at 0 (which counts as 3): the module's level-4 lines are not written.
  const std::string sink0 = prefix_.path("level0.trace");
  // The same run at level 0 must write no lines at all.
  const std::string env0 = "QV_TRACE=" + platform::trace_environment_entry(qv::account::kTraceControlGuid, 0,
                                                                           platform::utf8_to_utf16(sink0));
  ASSERT_EQ(host(out_, "HostExit(0)", "", {env0}).exit_code, 0);
  EXPECT_TRUE(trace_lines(sink0).empty());

  // Without the component: the missing file is logged.
  const std::string folder = prefix_.path("bare");
  fs::create_directories(folder);
  for (const char* file : {"QVBexmere.exe", "QVLuaRuntime.dll", "QVFSIO.dll", "LuaQVAccount.dll"})
    fs::copy_file(out_ + "/" + file, folder + "/" + file);
  const std::string sink_bare = prefix_.path("bare.trace");
  // Without the component, exactly one line is written, and it names the missing file.
  ASSERT_EQ(host(folder, "HostExit(0)", "",
                 {"QV_TRACE=" + platform::trace_environment_entry(qv::account::kTraceControlGuid, 4,
                                                                  platform::utf8_to_utf16(sink_bare))})
                .exit_code,
            0);
  const std::vector<std::string> bare = trace_lines(sink_bare);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_NE(bare[0].find("QVAccount.dll is missing"), std::string::npos) << bare[0];
}

// The demo setup is installed silently with /S into the prefix's default folder. The script from
// its Program folder then has to log in through the installed libraries.
TEST_F(AccountHost, InstalledClientHostsALoginScript) {
  const qv_e2e::run_result setup =
      qv_e2e::run_program(prefix_, qv_e2e::setups_dir() + "/QVBexmereSetup_demo.exe", "/S");
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  const std::string program = qv_e2e::default_install_dir(prefix_) + "/Program";
  // Both libraries are the built ones, not placeholders.
  for (const char* library : {"LuaQVAccount.dll", "QVAccount.dll"}) {
    // Each installed library must be non-empty and identical to the build output. Its first four
    // bytes must be 0x7f followed by "ELF".
    const std::string installed = qv_test::read_file(program + "/" + library);
    EXPECT_TRUE(!installed.empty() && installed == qv_test::read_file(out_ + "/" + library)) << library;
    EXPECT_EQ(qv_test::read_file(program + "/" + library).substr(0, 4),
              "\x7f"
              "ELF")
        << library;
  }
  // The exit code reports the login's answer: 0 on success, 10 otherwise.
  const qv_e2e::run_result r = host(program, R"lua(
local user = GetObject("Tovrin.QVUser.Factory"):CreateInstance()
user:AttachEvent("OnLoginFinish", function(result, text1, text2)
  print("OnLoginFinish", result)
  HostExit(result == 0 and 0 or 10)
end)
print("Login", user:Login("alice", "secret", "", false, false))
)lua");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Login\t0\nOnLoginFinish\t0\n");
  const std::vector<std::string> journal = qv_e2e::read_lines(prefix_.path("system/QVAccount.journal"));
  ASSERT_FALSE(journal.empty());
  // The last journal line must be this login, with both flags sent as 0.
  EXPECT_EQ(journal.back(), "login 5 \"alice\" \"secret\" \"\" 0 0");
}

}  // namespace
