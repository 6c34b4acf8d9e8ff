// Tovrin.ORN.Asyn.Xml through the real runtime and registration, against nginx and the
// scriptable test server; the teardown of operations in flight.
#include "setup/scriptlib/async/asyn_xml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/path.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "setup/scriptlib/async/asyn_image_xml_test_host.h"
#include "tests/support/http_test_server.h"
#include "tests/support/no_proxy.h"
#include "tests/support/test_web_server.h"

namespace Tovrin::ORN::test {
namespace {

using qv_test::http_test_server;
using qv_test::test_request;

const std::string kDocument = "<?xml version=\"1.0\"?><catalog version=\"3\"><item/><item/></catalog>";
const std::string kOldDocument = "<old><item/></old>";

// The files named like the controller's reservations in the temporary folder.
int aop_files() {
  int n = 0;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(platform::to_native_path(platform::temp_path()), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("aop", 0) == 0 && name.find(".tmp") != std::string::npos) ++n;
  }
  return n;
}

int script_aop_files(lua_State* L) {
  lua_pushinteger(L, aop_files());
  return 1;
}

std::string script_path(const std::string& native) {
  return lua_quote(platform::utf16_to_utf8(platform::from_native_path(native)));
}

class AsynXml : public AsynScriptTest {
 protected:
  void SetUp() override {
    qv_test::clear_proxy_environment();
    AsynScriptTest::SetUp();
    lua_register(rt.L, "aop_files", script_aop_files);
    ASSERT_TRUE(rt.run(R"(
      function queued(code, id) return code == 0 and id > 0 and 'queued' or pair_text(code, id) end
      xml = GetObject("Tovrin.ORN.Asyn.Xml")
      -- Also counts the reserved files when the callback runs.
      function record_aop(...) record(...); results[#results].aop = aop_files() end
    )")) << rt.error;
  }
  void TearDown() override {
    AsynScriptTest::TearDown();
    EXPECT_EQ(aop_files(), 0) << "reserved files left behind";
  }
  // The first result as one line: root name and child count (or nil), success, user, cancelled,
  // argument count, thread.
  std::string first_result() {
    return rt.eval(R"((function(r)
      local e = r[1]
      local shape = type(e) == 'userdata' and (e:get_name() .. '/' .. e:get_child_element_count()) or tostring(e)
      return shape .. ' ' .. tostring(r[2]) .. ' ' .. tostring(r[3]) .. ' ' .. tostring(r[4]) .. ' n=' .. r.n ..
             (r.thread == thread_id() and ' ui' or ' elsewhere')
    end)(results[1]))");
  }
  // Runs `call` (a script expression queuing one operation) and waits for its callback.
  std::string run_one(const std::string& call, std::uint32_t guard_ms = 30000) {
    if (!rt.run("results = {}")) return "reset failed";
    const std::string q = rt.eval(call, "queued");
    if (q != "queued") return "not queued: " + q;
    if (!wait_results(1, guard_ms)) return "no callback";
    return first_result();
  }
};

TEST_F(AsynXml, LoadXmlFiles) {
  struct row {
    const char* name;
    const char* content;  // nullptr: missing
    const char* expected;
  };
  const row rows[] = {
      {"good", "<catalog><item/><item/><item/></catalog>", "catalog/3 true u false n=4 ui"},
      {"malformed", "<catalog><item></catalog>", "nil false u false n=4 ui"},
      {"two roots", "<a/><b/>", "nil false u false n=4 ui"},
      {"empty", "", "nil false u false n=4 ui"},
      {"missing", nullptr, "nil false u false n=4 ui"},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string native = path("doc" + std::to_string(n++) + ".xml");
    if (r.content) qv_test::write_file(native, r.content);
    EXPECT_EQ(run_one("xml:AsynLoadXml(" + script_path(native) + ", record, 'u')"), r.expected);
  }
  // Without a user value the callback still gets four arguments.
  qv_test::write_file(path("plain.xml"), "<p/>");
  EXPECT_EQ(run_one("xml:AsynLoadXml(" + script_path(path("plain.xml")) + ", record)"),
            "p/0 true nil false n=4 ui");
}

TEST_F(AsynXml, CallbackErrorsAndNoController) {
  qv_test::write_file(path("e.xml"), "<e/>");
  const std::string p = script_path(path("e.xml"));
  ASSERT_TRUE(rt.run("xml:AsynLoadXml(" + p + ", 'not a function')"));
  ASSERT_TRUE(rt.run("xml:AsynDownloadAndLoadXml('', nil, {})"));
  ASSERT_TRUE(qv_test::pump_until([] { return routed_errors().size() >= 2; }));
  EXPECT_EQ(routed_errors(), (std::vector<std::string>(2, "LuaAsynLoadXmlCallBack::OnLoadXmlComplete")));

  AsynOPControler::Shutdown(false);
  EXPECT_EQ(rt.eval("xml:AsynLoadXml(" + p + ", record, 1)", "pair_text"), "50,0");
  EXPECT_EQ(rt.eval("xml:AsynDownloadAndLoadXml('http://127.0.0.1:1/', record, 1)", "pair_text"), "50,0");
  EXPECT_EQ(rt.eval("xml.AsynLoadXml({}, " + p + ", record, 1)", "pair_text"), "50,0");
  qv_test::pump_for(100);
  EXPECT_EQ(result_count(), 0);
}

TEST_F(AsynXml, DownloadAndLoadFromNginx) {
  const std::string root = path("www");
  std::filesystem::create_directories(root);
  qv_test::write_file(root + "/doc.xml", kDocument);
  qv_test::write_file(root + "/bad.xml", "<catalog>");
  platform::test_web_server web(root);
  ASSERT_TRUE(web.running()) << web.error_log();
  const std::string url = lua_quote(web.url("/doc.xml"));
  const std::string local = path("local.xml");
  struct row {
    const char* name;
    std::string arguments;  // after the URL
    const char* expected;
  };
  const row rows[] = {
      {"no path, callback second", ", record_aop, 'u'", "catalog/2 true u false n=4 ui"},
      {"nil path", ", nil, record_aop, 'u'", "catalog/2 true u false n=4 ui"},
      {"empty path", ", '', record_aop, 'u'", "catalog/2 true u false n=4 ui"},
      {"given path", ", " + script_path(local) + ", record_aop, 'u'", "catalog/2 true u false n=4 ui"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(run_one("xml:AsynDownloadAndLoadXml(" + url + r.arguments + ")"), r.expected);
    // The reserved file was gone before the script ran.
    EXPECT_EQ(rt.eval("results[1].aop"), "0");
  }
  // A given local file is kept with what was downloaded.
  EXPECT_EQ(qv_test::read_file(local), kDocument);

  struct failure {
    const char* name;
    std::string call;
  };
  const failure failures[] = {
      {"404", "xml:AsynDownloadAndLoadXml(" + lua_quote(web.url("/none.xml")) + ", record_aop, 'u')"},
      {"404 to a given path", "xml:AsynDownloadAndLoadXml(" + lua_quote(web.url("/none.xml")) + ", " +
                                  script_path(path("n.xml")) + ", record_aop, 'u')"},
      {"not well-formed",
       "xml:AsynDownloadAndLoadXml(" + lua_quote(web.url("/bad.xml")) + ", record_aop, 'u')"},
      {"nothing listening", "xml:AsynDownloadAndLoadXml('http://127.0.0.1:1/x.xml', record_aop, 'u')"},
      {"no URL", "xml:AsynDownloadAndLoadXml('', record_aop, 'u')"},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(run_one(f.call), "nil false u false n=4 ui");
    EXPECT_EQ(rt.eval("results[1].aop"), "0");
  }
  EXPECT_FALSE(std::filesystem::exists(path("n.xml")));
}

TEST_F(AsynXml, TheReservedFileExistsDuringTheDownloadOnly) {
  std::atomic<int> seen_during{-1};
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    seen_during = aop_files();
    s.send_all(http_test_server::response(200, "OK", "", kDocument));
    return false;
  });
  EXPECT_EQ(run_one("xml:AsynDownloadAndLoadXml(" + lua_quote(server.url("/d.xml")) + ", record_aop, 'u')"),
            "catalog/2 true u false n=4 ui");
  EXPECT_GE(seen_during.load(), 1);
  EXPECT_EQ(rt.eval("results[1].aop"), "0");
}

TEST_F(AsynXml, ConditionalAnswersAndBrokenTransfers) {
  // The server answers 304 to any conditional request; "cut" ends the body early.
  std::atomic<bool> cut{false};
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    if (cut) {
      s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<catalog>");
    } else if (!q.header("If-Modified-Since").empty()) {
      s.send_all(http_test_server::response(304, "Not Modified", "", ""));
    } else {
      s.send_all(http_test_server::response(200, "OK", "", kDocument));
    }
    return false;
  });
  const std::string local = path("kept.xml");
  struct row {
    const char* name;
    bool cut;
    bool local_file;  // an older copy exists at the given path
    const char* expected;
    const char* conditional;  // whether the request carried If-Modified-Since
  };
  const row rows[] = {
      // The reservation never makes the request conditional: the document arrives.
      {"temporary file, 304 server", false, false, "catalog/2 true u false n=4 ui", "no"},
      // A transport failure leaves only the empty reservation: a failure.
      {"temporary file, cut transfer", true, false, "nil false u false n=4 ui", "no"},
      // A given file keeps the download's meaning: not modified uses the copy there.
      {"local file, 304 server", false, true, "old/1 true u false n=4 ui", "yes"},
      // ... and so does a transport failure with the file present.
      {"local file, cut transfer", true, true, "old/1 true u false n=4 ui", "yes"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    cut = r.cut;
    std::string where = "";
    if (r.local_file) {
      qv_test::write_file(local, kOldDocument);
      where = ", " + script_path(local);
    }
    EXPECT_EQ(run_one("xml:AsynDownloadAndLoadXml(" + lua_quote(server.url("/c.xml")) + where +
                      ", record_aop, 'u')"),
              r.expected);
    EXPECT_EQ(server.requests().back().header("If-Modified-Since").empty() ? "no" : "yes",
              std::string(r.conditional));
    if (r.local_file) {
      EXPECT_EQ(qv_test::read_file(local), kOldDocument);
    }
  }
}

TEST_F(AsynXml, AStalledServerFailsAndFreesTheWorker) {
  // Windows of one second instead of the 60 s the product uses.
  ASSERT_TRUE(platform::set_prefix_setting("low_speed_time", "1"));
  // One worker: a download that held it for ever would leave the next operation waiting.
  AsynOPControler::Shutdown(false);
  ASSERT_NE(AsynOPControler::CreateInstance(1, 1), nullptr);
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    if (q.uri == "/silent") {
      // Nothing at all after the request.
    } else {
      s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<catalog>");
    }
    while (!self->stopping() && !s.wait_closed(50)) {
    }
    return false;
  });
  self = &server;
  for (const char* uri : {"/stall", "/silent"}) {
    SCOPED_TRACE(uri);
    const std::uint64_t start = platform::tick_count64();
    EXPECT_EQ(
        run_one("xml:AsynDownloadAndLoadXml(" + lua_quote(server.url(uri)) + ", record_aop, 'u')", 20000),
        "nil false u false n=4 ui");
    EXPECT_GE(platform::tick_count64() - start, 900u);  // it waited for the window, no less
    // The one worker is free again.
    qv_test::write_file(path("after.xml"), "<after/>");
    EXPECT_EQ(run_one("xml:AsynLoadXml(" + script_path(path("after.xml")) + ", record, 'u')", 5000),
              "after/0 true u false n=4 ui");
  }
  AsynOPControler::Shutdown(false);  // the next test gets the default pool
}

TEST_F(AsynXml, DestroyingTheReceiverWhileOperationsRunCallsNothingBack) {
  // A document large enough that loads are still running when the receiver goes.
  std::string big = "<big>";
  for (int i = 0; i < 5000; ++i) big += "<item n=\"" + std::to_string(i) + "\">text</item>";
  big += "</big>";
  qv_test::write_file(path("big.xml"), big);
  AsynOPControler* c = AsynOPControler::GetInstance();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(rt.run("for i = 1, 100 do assert(xml:AsynLoadXml(" + script_path(path("big.xml")) +
                     ", record, i) == 0) end"))
      << rt.error;
  EXPECT_GT(c->pending(), 0u);
  ASSERT_TRUE(platform::destroy_window(c->receiver_window()));
  // Every operation ends (dropped), none calls back.
  EXPECT_TRUE(qv_test::pump_until([c] { return c->pending() == 0; }, 60000));
  qv_test::pump_for(200);
  EXPECT_EQ(result_count(), 0);
  EXPECT_TRUE(routed_errors().empty());
  AsynOPControler::Shutdown(false);
}

// A process that exits while downloads and loads are in flight ends with its own exit code,
// promptly (a stalled download does not hold the exit for the low-speed window) and without a
// sanitizer report (which would change the code).
constexpr char16_t kExitChildSwitch[] = u"--asyn-exit-child";

TEST(AsynXmlExit, ExitWithOperationsInFlightKeepsTheExitCode) {
  const std::u16string own = platform::own_command_line();
  if (own.find(kExitChildSwitch) != std::u16string::npos) {
    qv_test::clear_proxy_environment();
    static qv_test::test_prefix prefix;
    qv_test::script_runtime* rt = new qv_test::script_runtime;
    QVUE_InitLoader(0);
    QVLRT_ENV env = QVLRT_GetEnv(0);
    setup_host::register_script_classes(env, rt->L);
    static http_test_server* stalled =
        new http_test_server([](const test_request&, platform::sync_stream& s) {
          s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<catalog>");
          while (!stalled->stopping() && !s.wait_closed(50)) {
          }
          return false;
        });
    qv_test::write_file(prefix.path("doc.xml"), kDocument);
    const bool queued = rt->run("results = {} function record(...) results[#results + 1] = 1 end") &&
                        rt->run("for i = 1, 8 do GetObject(\"Tovrin.ORN.Asyn.Xml\"):AsynDownloadAndLoadXml(" +
                                lua_quote(stalled->url("/s.xml")) + ", record) end") &&
                        rt->run("for i = 1, 100 do GetObject(\"Tovrin.ORN.Asyn.Xml\"):AsynLoadXml(" +
                                script_path(prefix.path("doc.xml")) + ", record) end");
    qv_test::pump_for(300);
    std::exit(queued && AsynOPControler::GetInstance()->pending() > 0 ? 7 : 8);
  }
  const std::u16string command = platform::quote_argument(platform::module_file_name()) +
                                 u" --gtest_filter=AsynXmlExit.* " + kExitChildSwitch;
  platform::process child = platform::create_process(u"", command, u"");
  ASSERT_TRUE(child.valid());
  // Well within the 60 s a download may stall for.
  if (child.wait(30000) != platform::wait_result::object_0) {
    child.terminate(99);
    FAIL() << "the process did not end";
  }
  std::uint32_t code = 0;
  ASSERT_TRUE(child.exit_code(code));
  EXPECT_EQ(code, 7u);
}

}  // namespace
}  // namespace Tovrin::ORN::test
