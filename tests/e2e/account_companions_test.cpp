// The account module's companions in a real host process: the client stand-in QVBexmere.exe
// -script: runs a copy of the build's host folder in the test's prefix (its LuaQVAccount.dll
// stamped with a chosen version by the stamping tool), the self-update against nginx on loopback,
// the user agent with its stand-in registered in the prefix. Witnesses: the files left behind,
// the module log from the trace sink and the agent's journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/module_log.h"
#include "common/crypto/sha256.h"
#include "platform/event_trace.h"
#include "platform/settings.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/no_proxy.h"
#include "tests/support/test_web_server.h"

namespace fs = std::filesystem;

namespace {

using platform::utf8_to_utf16;

constexpr const char* kHostFiles[] = {"QVBexmere.exe", "QVLuaRuntime.dll", "QVFSIO.dll", "QVAccount.dll",
                                      "LuaQVAccount.dll"};

class AccountCompanions : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_test::clear_proxy_environment();
    out_ = qv_test::out_dir();
    ASSERT_TRUE(platform::set_prefix_setting(
        "qvaccount_fixture", qv_test::source_dir() + "/sdk/qvaccount/fixtures/accounts.json"));
    fs::create_directories(app_);
    fs::create_directories(prefix_.path("upd"));
    fs::create_directories(prefix_.path("www/7.9/normal"));
    fs::create_directories(prefix_.path("www/files"));
    for (const char* file : kHostFiles) fs::copy_file(out_ + "/" + file, app_ + "/" + file);
  }

  // The stamping tool, as a release build stamps the module.
  void Stamp(const std::string& file, const char* version) {
    const qv_e2e::run_result r =
        qv_e2e::run_program(prefix_, out_ + "/qv_stamp_version", "'" + file + "' " + version);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  void StartServer(const std::string& extra_locations = {}) {
    server_ = std::make_unique<platform::test_web_server>(prefix_.path("www"), extra_locations);
    ASSERT_TRUE(server_->running());
    ASSERT_TRUE(platform::set_prefix_setting("account_update_server",
                                             "127.0.0.1:" + std::to_string(server_->port())));
  }

  // The description offering `version` at /files/LuaQVAccount.dll, with that file's digest.
  void Offer(const char* version) {
    const std::string build = prefix_.path("www/files/LuaQVAccount.dll");
    const auto digest = qv::crypto::sha256_file_hex(utf8_to_utf16(build));
    ASSERT_TRUE(digest);
    qv_test::write_file(prefix_.path("www/7.9/normal/LuaQVAccount.ini"),
                        "[LuaQVAccount]\r\nversion=" + std::string(version) + "\r\nurl=" + NewUrl() +
                            "\r\nsha256=" + *digest + "\r\n");
  }
  std::string NewUrl() const { return server_->url("/files/LuaQVAccount.dll"); }

  // A host run whose script initialises the account object with the update folder; the run is
  // bounded by the host's own time limit (nothing tells a script that the update ended).
  qv_e2e::run_result UpdateRun(const std::string& sink, int timeout_ms = 4000) {
    const std::string script = prefix_.path("init.lua");
    qv_test::write_file(script,
                        "local user = GetObject('Tovrin.QVUser.Factory'):CreateInstance()\n"
                        "print('Init', user:Init(7, '', '', '', 7, '" +
                            prefix_.path("upd/") + "'))\n");
    return qv_e2e::run_program(prefix_, app_ + "/QVBexmere.exe",
                               "'-script:" + script + "' -timeout:" + std::to_string(timeout_ms),
                               {"QV_TRACE=" + platform::trace_environment_entry(
                                                  qv::account::kTraceControlGuid, 4, utf8_to_utf16(sink))});
  }

  // The update manager's messages from a run's sink, in order ("[function - file - line] " cut).
  static std::vector<std::string> UpdateLines(const std::string& sink) {
    std::vector<std::string> out;
    for (const platform::trace_record& record : platform::read_trace_sink(utf8_to_utf16(sink)).records) {
      const auto line = platform::decode_trace_text_line(record.payload);
      if (!line) {
        ADD_FAILURE() << "undecodable payload";
        continue;
      }
      const std::string text = platform::utf16_to_utf8(line->text);
      if (text.find(" - update_manager.cpp - ") == std::string::npos) continue;
      const std::size_t end = text.find("] ");
      out.push_back(end == std::string::npos ? text : text.substr(end + 2));
    }
    return out;
  }

  std::vector<std::string> Start() const {
    return {"m_wstrCfgFilePath: " + prefix_.path("upd/LuaQVAccount.ini"),
            "m_wstrNewFilePath: " + prefix_.path("upd/LuaQVAccount.dll"),
            "m_wstrCurFilePath: " + app_ + "/LuaQVAccount.dll",
            "m_wstrCurFileBackupPath: " + app_ + "/LuaQVAccount.dll.bak",
            "StartUpdate",
            "getfile " + prefix_.path("upd/LuaQVAccount.ini")};
  }
  static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  qv_test::test_prefix prefix_;
  std::string out_;
  std::string app_ = prefix_.path("app");
  std::unique_ptr<platform::test_web_server> server_;
};

// The host's own module at 1.0.0.9; the server offers a build of the same module stamped newer or
// equal. Newer: replaced, the old file kept as ".bak", and the next host loads the new build.
TEST_F(AccountCompanions, SelfUpdateInTheHostReplacesTheModuleOnlyForANewerBuild) {
  struct row {
    const char* offered;
    bool replaced;
  };
  for (const row r : {row{"1.0.0.10", true}, row{"1.0.0.9", false}}) {
    SCOPED_TRACE(r.offered);
    fs::remove(app_ + "/LuaQVAccount.dll");
    fs::remove(app_ + "/LuaQVAccount.dll.bak");
    fs::copy_file(out_ + "/LuaQVAccount.dll", app_ + "/LuaQVAccount.dll");
    Stamp(app_ + "/LuaQVAccount.dll", "1.0.0.9");
    const std::string running = qv_test::read_file(app_ + "/LuaQVAccount.dll");
    fs::remove(prefix_.path("www/files/LuaQVAccount.dll"));
    fs::copy_file(out_ + "/LuaQVAccount.dll", prefix_.path("www/files/LuaQVAccount.dll"));
    Stamp(prefix_.path("www/files/LuaQVAccount.dll"), r.offered);
    const std::string offered = qv_test::read_file(prefix_.path("www/files/LuaQVAccount.dll"));
    if (!server_) StartServer();
    Offer(r.offered);

    const std::string sink = prefix_.path(std::string("first-") + r.offered + ".trace");
    const qv_e2e::run_result first = UpdateRun(sink);
    EXPECT_EQ(first.exit_code, 5) << first.err;  // ended by the time limit, as asked
    EXPECT_EQ(first.out, "Init\ttrue\n");
    std::vector<std::string> expected =
        Join(Start(), {"m_wstrNewFileVersion: " + std::string(r.offered), "m_wstrCurFileVersion: 1.0.0.9"});
    if (r.replaced) {
      expected = Join(expected, {"NewFileUrl: " + NewUrl(), "DownLoadNewFile",
                                 "getfile " + prefix_.path("upd/LuaQVAccount.dll"), "ReplaceFile",
                                 "wstrNewVersion: 1.0.0.10, m_wstrNewFileVersion: 1.0.0.10",
                                 "m_wstrCurFileVersion:1.0.0.9"});
    }
    EXPECT_EQ(UpdateLines(sink), expected);
    EXPECT_EQ(qv_test::read_file(app_ + "/LuaQVAccount.dll"), r.replaced ? offered : running);
    EXPECT_EQ(fs::exists(app_ + "/LuaQVAccount.dll.bak"), r.replaced);
    if (r.replaced) {
      EXPECT_EQ(qv_test::read_file(app_ + "/LuaQVAccount.dll.bak"), running);
    }
    EXPECT_FALSE(fs::exists(prefix_.path("upd/LuaQVAccount.ini")));
    EXPECT_FALSE(fs::exists(prefix_.path("upd/LuaQVAccount.dll")));
    if (!r.replaced) continue;

    // A second host loads the new build: the module reads its own file's version as the
    // offered one, so the same offer is now equal; that Init deletes the backup.
    const std::string second_sink = prefix_.path("second.trace");
    const qv_e2e::run_result second = UpdateRun(second_sink);
    EXPECT_EQ(second.exit_code, 5) << second.err;
    EXPECT_EQ(second.out, "Init\ttrue\n");
    EXPECT_EQ(UpdateLines(second_sink),
              Join(Start(), {"m_wstrNewFileVersion: 1.0.0.10", "m_wstrCurFileVersion: 1.0.0.10"}));
    EXPECT_FALSE(fs::exists(app_ + "/LuaQVAccount.dll.bak"));
    EXPECT_EQ(qv_test::read_file(app_ + "/LuaQVAccount.dll"), offered);
  }
}

// The host ends (its time limit) while the description still trickles in: a clean exit, the
// module untouched, nothing left under the description's name.
TEST_F(AccountCompanions, HostEndingDuringTheUpdateLeavesTheModuleAlone) {
  Stamp(app_ + "/LuaQVAccount.dll", "1.0.0.9");
  const std::string running = qv_test::read_file(app_ + "/LuaQVAccount.dll");
  qv_test::write_file(prefix_.path("www/files/LuaQVAccount.dll"), std::string(1 << 16, 'x'));
  StartServer("location = /7.9/normal/LuaQVAccount.ini { limit_rate 16; }");
  Offer("1.0.0.10");
  const std::string sink = prefix_.path("cut.trace");
  const qv_e2e::run_result r = UpdateRun(sink, 1500);
  EXPECT_EQ(r.exit_code, 5) << r.err;
  // The four paths and "StartUpdate", nothing after: the description never arrived.
  std::vector<std::string> started = Start();
  started.pop_back();
  EXPECT_EQ(UpdateLines(sink), started);
  EXPECT_EQ(qv_test::read_file(app_ + "/LuaQVAccount.dll"), running);
  EXPECT_FALSE(fs::exists(app_ + "/LuaQVAccount.dll.bak"));
  EXPECT_FALSE(fs::exists(prefix_.path("upd/LuaQVAccount.ini")));
}

// The user agent in the host: registered by the tool in the prefix, created when the component
// loads, offered to scripts once Init has run, given the user's data after a successful login
// only (business id 7, the fixture's VIP vas id 7 as the default vas id).
TEST_F(AccountCompanions, UserAgentInTheHostFollowsInitAndLogin) {
  ASSERT_TRUE(platform::set_administrator(true));
  const std::string journal = prefix_.path("calls.journal");
  ASSERT_TRUE(platform::set_prefix_setting("qvaccount_journal", journal));
  ASSERT_TRUE(platform::set_prefix_setting("qvuseragent_journal", journal));
  fs::copy_file(out_ + "/QVUserAgent.dll", app_ + "/QVUserAgent.dll");
  const qv_e2e::run_result reg =
      qv_e2e::run_program(prefix_, out_ + "/qv_register_server", "'" + app_ + "/QVUserAgent.dll'");
  ASSERT_EQ(reg.exit_code, 0) << reg.out << reg.err;

  const std::string script = prefix_.path("agent.lua");
  qv_test::write_file(script, R"lua(
local user = GetObject("Tovrin.QVUser.Factory"):CreateInstance()
print("before Init", GetObject("Tovrin.UserAgent"))
print("Init", user:Init(7, "", "", "", 7, ""))
local agent = GetObject("Tovrin.UserAgent")
print("after Init", type(agent), agent == GetObject("Tovrin.UserAgent"))
print("agent:Init", agent:Init(9))
user:AttachEvent("OnLoginFinish", function(result)
  print("OnLoginFinish", result)
  if result ~= 0 then
    user:Login("alice", "secret", "", false, false)
  else
    HostExit(0)
  end
end)
user:Login("alice", "wrong", "", false, false)
)lua");
  const qv_e2e::run_result r =
      qv_e2e::run_program(prefix_, app_ + "/QVBexmere.exe", "'-script:" + script + "'");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "before Init\tnil\nInit\ttrue\nafter Init\tuserdata\ttrue\nagent:Init\ttrue\n"
            "OnLoginFinish\t3\nOnLoginFinish\t0\n");

  // The logins, the VIP query and every agent call, in the order they were made.
  std::vector<std::string> seen;
  for (const std::string& line : qv_e2e::read_lines(journal))
    if (line.rfind("agent ", 0) == 0 || line.rfind("vip 18 ", 0) == 0 || line.rfind("login 5 ", 0) == 0)
      seen.push_back(line);
  const std::vector<std::string> expected = {
      "agent 1 18 9",
      "login 5 \"alice\" \"wrong\" \"\" 0 0",
      "login 5 \"alice\" \"secret\" \"\" 0 0",
      "agent 1 24 \"UserNo\" \"9007199254740993\"",
      "agent 1 24 \"UserName\" \"alice\"",
      "agent 1 24 \"NickName\" \"Alice \xC3\x96\"",
      "agent 1 24 \"Sessionid\" \"S-alice-1\"",
      "agent 1 24 \"JumpKey\" \"J-alice\"",
      "agent 1 24 \"UserNewNumberName\" \"4294967301\"",
      "vip 18 7",
      "agent 1 36 1",
      "agent 1 18 7",
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
