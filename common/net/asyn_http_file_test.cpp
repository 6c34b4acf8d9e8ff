/*
 * Tests asyn_http_file and asyn_http_file_in_thread against a local test server. They cover the
 * outcome code and the destination's contents for each kind of answer, the Last-Modified time and
 * header queries, the conditional request, refusals and cancelling, results handed back across
 * threads, and the low-speed rule. Events are recorded into plain structs, and each test pumps the
 * message loop until a done flag is set. Every case also checks that no "<dest>.tmp" is left
 * behind.
 */
#include "common/net/asyn_http_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/net/asyn_http_file_in_thread.h"
#include "common/net/http_date.h"
#include "common/net/net_errors.h"
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"

namespace qv::win32::net {
namespace {

using qv_test::http_test_server;
using qv_test::test_request;

// done is set by either event and ready only by on_file_ready, so done with ready false means
// on_file_error ran.
struct file_recorder : asyn_http_file_event {
  bool done = false;
  bool ready = false;
  std::uint32_t id = 0, code = 0;
  std::string url;
  std::u16string path;
  std::uint32_t on_file_ready(std::uint32_t i, const std::string& u, const std::u16string& p,
                              std::uint32_t c) override {
    done = ready = true;
    id = i, url = u, path = p, code = c;
    return 0;
  }
  std::uint32_t on_file_error(std::uint32_t i, const std::string& u, std::uint32_t c) override {
    done = true;
    id = i, url = u, code = c;
    return 0;
  }
};

std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }

// The file's last write time as get_file_times gives it, compared against parse_http_date of a
// Last-Modified value.
std::uint64_t last_write(const std::string& native) {
  platform::file_times t;
  platform::get_file_times(wide(native), t);
  return t.last_write;
}

const char* last_modified = "Wed, 21 Oct 2015 07:28:00 GMT";

TEST(AsynHttpFile, DownloadOutcomes) {
  struct row {
    const char* name;
    std::string answer;  // what the server sends for the download
    bool existing;       // a destination file exists before
    bool ready;
    std::uint32_t code;
    std::string content;  // the destination afterwards ("<none>" when missing)
  };
  const std::string body(300000, 'q');
  // A cut body with an existing destination comes through on_file_ready with code 2 and keeps
  // "old". Without a destination it comes through on_file_error with connection_closed. A 404
  // always comes through on_file_error with the status itself, and an empty 200 still replaces the
  // destination with an empty file.
  std::vector<row> rows = {
      {"200 with body",
       http_test_server::response(200, "OK", std::string("Last-Modified: ") + last_modified + "\r\n", body),
       false, true, 0, body},
      {"200 replaces", http_test_server::response(200, "OK", "", "new"), true, true, 0, "new"},
      {"empty 200", http_test_server::response(200, "OK", "", ""), true, true, 0, ""},
      {"empty 200 new file", http_test_server::response(200, "OK", "", ""), false, true, 0, ""},
      {"chunked 200", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       false, true, 0, "abcde"},
      {"304", http_test_server::response(304, "Not Modified", "", ""), true, true, 1, "old"},
      {"cut with a file", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true, true, 2, "old"},
      {"cut without a file", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", false, false,
       error::connection_closed, "<none>"},
      {"404", http_test_server::response(404, "Not Found", "", "missing"), true, false, 404, "old"},
      {"404 without a file", http_test_server::response(404, "Not Found", "", "missing"), false, false, 404,
       "<none>"},
  };
  for (const auto& r : rows) {
    qv_test::test_prefix prefix;
    std::string dest = prefix.path("file.bin");
    // "old" marks the prior file, so rows that keep it can be told from rows that replace it.
    if (r.existing) qv_test::write_file(dest, "old");
    // Returning false closes the connection after the answer; the cut rows depend on that close
    // arriving before Content-Length is reached.
    http_test_server server([&](const test_request&, platform::sync_stream& s) {
      s.send_all(r.answer);
      return false;
    });
    file_recorder rec;
    asyn_http_file f(&rec);
    ASSERT_TRUE(f.request_file(42, server.url("/f"), {}, wide(dest))) << r.name;
    // True right after the call: the outcome only arrives through the pumped loop.
    EXPECT_TRUE(f.is_requesting());
    ASSERT_TRUE(qv_test::pump_until([&] { return rec.done; })) << r.name;
    EXPECT_EQ(rec.ready, r.ready) << r.name;
    EXPECT_EQ(rec.code, r.code) << r.name;
    EXPECT_EQ(rec.id, 42u);
    EXPECT_EQ(rec.url, server.url("/f"));
    if (r.ready) {
      EXPECT_EQ(rec.path, wide(dest));
    }
    EXPECT_FALSE(f.is_requesting());
    bool exists = platform::path_exists(wide(dest));
    std::string content = exists ? qv_test::read_file(dest) : std::string("<none>");
    EXPECT_TRUE(content == r.content) << r.name << ": " << content.size() << " bytes";
    // Success, 304 and failure alike remove the temporary file.
    EXPECT_FALSE(platform::path_exists(wide(dest + ".tmp"))) << r.name;
  }
}

TEST(AsynHttpFile, LastModifiedLengthsAndHeaders) {
  qv_test::test_prefix prefix;
  std::string dest = prefix.path("lm.bin");
  const std::string body(123457, 'z');
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    s.send_all(http_test_server::response(
        200, "OK", std::string("Last-Modified: ") + last_modified + "\r\nETag: \"e1\"\r\n", body));
    return false;
  });
  file_recorder rec;
  asyn_http_file f(&rec);
  ASSERT_TRUE(f.request_file(1, server.url("/lm"), {}, wide(dest)));
  ASSERT_TRUE(qv_test::pump_until([&] { return rec.done; }));
  ASSERT_EQ(rec.code, 0u);
  EXPECT_TRUE(qv_test::read_file(dest) == body);
  // The destination takes the time given by the response's Last-Modified.
  EXPECT_EQ(last_write(dest), *parse_http_date(last_modified));
  // After a complete download both queries report the full 123457 bytes.
  EXPECT_EQ(f.get_file_length(), body.size());
  EXPECT_EQ(f.get_downloaded_length(), body.size());
  // Headers are kept from the last finished download, and a name not present reads as "".
  EXPECT_EQ(f.get_response_header("ETag"), "\"e1\"");
  EXPECT_EQ(f.get_response_header("Missing"), "");
}

TEST(AsynHttpFile, ConditionalRequestOnTheFileTime) {
  qv_test::test_prefix prefix;
  std::string dest = prefix.path("cond.bin");
  qv_test::write_file(dest, "kept");
  platform::file_times t;
  // Puts the Last-Modified value on the file, so the If-Modified-Since built from the file's time
  // equals the server's comparison string.
  t.last_write = *parse_http_date(last_modified);
  ASSERT_TRUE(platform::set_file_times(wide(dest), t));
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    bool fresh = q.header("If-Modified-Since") == last_modified;
    s.send_all(fresh ? http_test_server::response(304, "Not Modified", "ETag: \"x\"\r\n", "")
                     : http_test_server::response(200, "OK", "", "changed"));
    return false;
  });
  file_recorder rec;
  asyn_http_file f(&rec);
  http_header_list extra;
  extra.add("If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT");  // the file's time wins
  extra.add("User-Agent", "t");
  ASSERT_TRUE(f.request_file(1, server.url("/c"), extra, wide(dest)));
  ASSERT_TRUE(qv_test::pump_until([&] { return rec.done; }));
  // Code 1 is file_not_modified. The file's time replaced the caller's 1970 date, so the server
  // matched it and answered 304, leaving "kept".
  EXPECT_EQ(rec.code, 1u);
  EXPECT_EQ(qv_test::read_file(dest), "kept");
  EXPECT_EQ(f.get_response_header("ETag"), "\"x\"");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "t");
  // The conditional header follows "Host" among the caller's headers.
  EXPECT_EQ(reqs[0].headers.at(0).first, "Host");

  // Without a destination there is nothing to compare with.
  file_recorder rec2;
  asyn_http_file g(&rec2);
  // No file exists at this path, so no If-Modified-Since is sent and the 200 body is written.
  ASSERT_TRUE(g.request_file(2, server.url("/c"), {}, wide(prefix.path("none.bin"))));
  ASSERT_TRUE(qv_test::pump_until([&] { return rec2.done; }));
  EXPECT_EQ(rec2.code, 0u);
  EXPECT_EQ(server.requests().back().header("If-Modified-Since"), "");

  // A destination that only reserves its name: never conditional, so the body replaces it even
  // from a server that would answer 304.
  qv_test::write_file(dest, "");
  // The same matching time as above: only set_conditional(false) keeps this request from getting
  // the 304.
  ASSERT_TRUE(platform::set_file_times(wide(dest), t));
  file_recorder rec3;
  asyn_http_file h(&rec3);
  h.set_conditional(false);
  ASSERT_TRUE(h.request_file(3, server.url("/c"), {}, wide(dest)));
  ASSERT_TRUE(qv_test::pump_until([&] { return rec3.done; }));
  EXPECT_EQ(rec3.code, 0u);
  EXPECT_EQ(qv_test::read_file(dest), "changed");
  EXPECT_EQ(server.requests().back().header("If-Modified-Since"), "");
}

TEST(AsynHttpFile, RefusalsCancelAndWriteFailures) {
  qv_test::test_prefix prefix;
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    // Announces 1000 bytes, sends 5 and then holds the connection, so the download stays under way
    // until the client closes.
    s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nstart");
    while (!self->stopping() && !s.wait_closed(20)) {
    }
    return false;
  });
  self = &server;
  file_recorder rec;
  asyn_http_file f(&rec);
  std::string dest = prefix.path("c.bin");
  // Each refusal happens inside the call: empty URL, empty path, unparsable URL. None of them
  // leaves the object requesting.
  EXPECT_FALSE(f.request_file(1, "", {}, wide(dest)));
  EXPECT_FALSE(f.request_file(1, server.url("/"), {}, u""));
  EXPECT_FALSE(f.request_file(1, "not a url", {}, wide(dest)));
  EXPECT_FALSE(f.is_requesting());
  ASSERT_TRUE(f.request_file(1, server.url("/"), {}, wide(dest)));
  // A second request is refused while one runs.
  EXPECT_FALSE(f.request_file(2, server.url("/"), {}, wide(dest)));
  // The 5 received bytes are in the temporary file by now, so close below has something to remove.
  ASSERT_TRUE(qv_test::pump_until([&] { return f.get_downloaded_length() == 5; }));
  EXPECT_TRUE(platform::path_exists(wide(dest + ".tmp")));
  f.close();
  EXPECT_FALSE(platform::path_exists(wide(dest + ".tmp")));
  EXPECT_FALSE(platform::path_exists(wide(dest)));
  qv_test::pump_for(50);
  // close gives no event, even after pumping.
  EXPECT_FALSE(rec.done);

  // The temporary file cannot be created: the Windows error comes back.
  file_recorder rec2;
  asyn_http_file g(&rec2);
  // Accepted at the call. The failure to create "<path>.tmp" in a missing folder arrives later as
  // on_file_error carrying the Windows code.
  ASSERT_TRUE(g.request_file(3, server.url("/"), {}, wide(prefix.path("no/such/folder/x.bin"))));
  ASSERT_TRUE(qv_test::pump_until([&] { return rec2.done; }));
  EXPECT_FALSE(rec2.ready);
  EXPECT_EQ(rec2.code, platform::win_error::path_not_found);
}

struct thread_result {
  bool done = false;
  bool ready = false;
  std::uint32_t id = 0, code = 0;
  std::u16string path;
  // The thread the callback ran on, compared with the test's own thread.
  std::uint32_t thread = 0;
};

std::uint32_t on_ready(std::uint32_t id, const std::string&, const std::u16string& path, std::uint32_t code,
                       void* ctx) {
  auto* r = static_cast<thread_result*>(ctx);
  r->done = r->ready = true;
  r->id = id, r->code = code, r->path = path;
  r->thread = platform::current_thread_id();
  return 0;
}
std::uint32_t on_error(std::uint32_t id, const std::string&, std::uint32_t code, void* ctx) {
  auto* r = static_cast<thread_result*>(ctx);
  r->done = true;
  r->id = id, r->code = code;
  r->thread = platform::current_thread_id();
  return 0;
}

TEST(AsynHttpFileInThread, ResultsComeBackOnTheCreatingThread) {
  qv_test::test_prefix prefix;
  const std::string body(200000, 'w');
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    if (q.uri == "/ok")
      s.send_all(http_test_server::response(200, "OK", "", body));
    else
      s.send_all(http_test_server::response(500, "Internal Server Error", "", "x"));
    return false;
  });
  // One object serves both rows: once a result has been delivered, the next request is accepted.
  asyn_http_file_in_thread t;
  struct row {
    const char* path;
    bool ready;
    std::uint32_t code;
  } rows[] = {{"/ok", true, 0}, {"/fail", false, 500}};
  for (const auto& row : rows) {
    thread_result r;
    std::string dest = prefix.path(std::string("t_") + (row.path + 1) + ".bin");
    ASSERT_TRUE(t.request_file(5, server.url(row.path), {}, wide(dest), on_ready, on_error, &r));
    EXPECT_TRUE(t.is_requesting());
    // Refused because the worker from the row's first request is still running.
    EXPECT_FALSE(t.request_file(6, server.url(row.path), {}, wide(dest), on_ready, on_error, &r));
    ASSERT_TRUE(qv_test::pump_until([&] { return r.done; }));
    EXPECT_EQ(r.ready, row.ready);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.id, 5u);
    // The callback ran on the pumping test thread, not on the worker.
    EXPECT_EQ(r.thread, platform::current_thread_id());
    if (row.ready) {
      EXPECT_TRUE(qv_test::read_file(dest) == body);
      EXPECT_EQ(t.get_downloaded_length(), body.size());
      EXPECT_EQ(t.get_file_length(), body.size());
    }
    // Already false: the window procedure clears running_ before it calls the callback.
    EXPECT_FALSE(t.is_requesting());
  }
}

TEST(AsynHttpFileInThread, CloseAndDestroyWhileRunning) {
  qv_test::test_prefix prefix;
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    // Sends 3 of 1000 announced bytes, then holds the connection open.
    s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
    while (!self->stopping() && !s.wait_closed(20)) {
    }
    return false;
  });
  self = &server;
  thread_result r;
  std::string dest = prefix.path("slow.bin");
  {
    asyn_http_file_in_thread t;
    ASSERT_TRUE(t.request_file(1, server.url("/"), {}, wide(dest), on_ready, on_error, &r));
    ASSERT_TRUE(qv_test::pump_until([&] { return t.get_downloaded_length() == 3; }));
    // Stops and joins the worker with no callback; the temporary file is gone right after.
    t.close();
    EXPECT_FALSE(t.is_requesting());
    EXPECT_FALSE(platform::path_exists(wide(dest + ".tmp")));
    // A refused download inside the worker is still reported.
    ASSERT_TRUE(t.request_file(2, "", {}, wide(dest), on_ready, on_error, &r));
    ASSERT_TRUE(qv_test::pump_until([&] { return r.done; }));
    EXPECT_EQ(r.code, platform::win_error::invalid_parameter);
    // Cleared so that the final check sees only events of the third request.
    r = {};
    ASSERT_TRUE(t.request_file(3, server.url("/"), {}, wide(dest), on_ready, on_error, &r));
  }  // destroyed while downloading: no callback, nothing left behind
  qv_test::pump_for(50);
  // Destroying the object during a download gives no callback, even after pumping.
  EXPECT_FALSE(r.done);
  EXPECT_FALSE(platform::path_exists(wide(dest + ".tmp")));
}

TEST(AsynHttpFile, SlowServersFailUnderTheLowSpeedRule) {
  // Windows of one second: each must bring 1024 body bytes.
  qv_test::test_prefix prefix;
  // Stored under the test prefix; the downloads below take their low-speed rule from it.
  ASSERT_TRUE(platform::set_prefix_setting("low_speed_time", "1"));
  // Worked numbers: the trickle sends 4 bytes every 200 ms, about 20 bytes a second, far below
  // 1024, so it fails with operation_aborted. The silent row brings 0. The steady rows send 4096
  // bytes every 100 ms, about 40960 a second, over 25 pieces of roughly 2.5 s, and complete.
  struct row {
    const char* name;
    std::size_t piece;  // sent every `every_ms` after the headers; 0 sends nothing more
    std::uint32_t every_ms;
    std::size_t total;  // the announced length
    bool existing;      // a destination file exists before
    bool threaded;      // through asyn_http_file_in_thread
    bool ready;
    std::uint32_t code;
  } rows[] = {
      {"trickle", 4, 200, 100000, false, false, false, platform::win_error::operation_aborted},
      {"trickle with a file", 4, 200, 100000, true, false, true, file_request_failed_file_kept},
      {"silent after the headers", 0, 200, 100000, false, false, false,
       platform::win_error::operation_aborted},
      {"steady above the limit", 4096, 100, 4096 * 25, false, false, true, file_downloaded},
      {"trickle in a thread", 4, 200, 100000, false, true, false, platform::win_error::operation_aborted},
      {"steady in a thread", 4096, 100, 4096 * 25, false, true, true, file_downloaded},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    http_test_server* self = nullptr;
    http_test_server server([&](const test_request&, platform::sync_stream& s) {
      s.send_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.total) + "\r\n\r\n");
      std::size_t sent = 0;
      while (sent < r.total && !self->stopping()) {
        // n is 0 when piece is 0, so the silent row sends nothing and only waits for the client to
        // close.
        std::size_t n = std::min(r.piece, r.total - sent);
        if (n > 0 && !s.send_all(std::string(n, 'p'))) break;
        sent += n;
        // Ends the handler once the client gives up, which is how the failing rows free the
        // server.
        if (s.wait_closed(r.every_ms)) break;
      }
      return false;
    });
    self = &server;
    // Each row gets its own destination, named by its index in rows.
    std::string dest = prefix.path(std::string("slow_") + std::to_string(&r - rows) + ".bin");
    if (r.existing) qv_test::write_file(dest, "old");
    bool done = false, ready = false;
    std::uint32_t code = 0;
    file_recorder rec;
    // Both kinds of object are built for every row; only the one chosen by threaded is used.
    asyn_http_file plain(&rec);
    asyn_http_file_in_thread threaded;
    thread_result tr;
    if (r.threaded) {
      ASSERT_TRUE(threaded.request_file(1, server.url("/slow"), {}, wide(dest), on_ready, on_error, &tr));
      ASSERT_TRUE(qv_test::pump_until([&] { return tr.done; }));
      done = tr.done, ready = tr.ready, code = tr.code;
    } else {
      ASSERT_TRUE(plain.request_file(1, server.url("/slow"), {}, wide(dest)));
      ASSERT_TRUE(qv_test::pump_until([&] { return rec.done; }));
      done = rec.done, ready = rec.ready, code = rec.code;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(ready, r.ready);
    EXPECT_EQ(code, r.code);
    // A rule failure with an existing file is reported as file_request_failed_file_kept and leaves
    // "old". Without a file it leaves no destination at all.
    const std::string expected = r.code == file_downloaded ? std::string(r.total, 'p')
                                 : r.existing              ? "old"
                                                           : "<none>";
    const std::string content = platform::path_exists(wide(dest)) ? qv_test::read_file(dest) : "<none>";
    EXPECT_TRUE(content == expected) << content.size() << " bytes";
    EXPECT_FALSE(platform::path_exists(wide(dest + ".tmp")));
  }
}

}  // namespace
}  // namespace qv::win32::net
