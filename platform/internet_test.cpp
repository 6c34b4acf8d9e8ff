/*
 * Exercises the HTTP download functions against a local test web server whose root holds a
 * 12288-byte patterned file, a short text file and a page with a server-side include, plus
 * configured locations for a redirect, a redirect loop, a 304 and an echo of request headers. Each
 * fixture test opens a session, requests a URL, checks the status and headers of the final
 * response, then pulls the body in fixed-size reads. The raw tests instead run a hand-written
 * server on a thread that sends a body ending short or arriving too slowly, so the read failures
 * and their errors can be checked.
 */
#include "platform/internet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/no_proxy.h"
#include "tests/support/socket_sync.h"
#include "tests/support/test_prefix.h"
#include "tests/support/test_web_server.h"

namespace platform {
namespace {

const char16_t* const agent = u"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0)";

class InternetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the runner's environment would otherwise divert the preconfigured sessions
    // away from the loopback server.
    qv_test::clear_proxy_environment();
    std::string root = prefix_.path("www");
    make_folders(root);
    // 3 * 4096 = 12288 bytes; the i * 31 + 7 pattern repeats only every 256 bytes, so a chunk lost
    // or read out of order at a 1000-byte boundary changes the bytes compared.
    body_ = std::string(3 * 4096, '\0');
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 31 + 7);
    qv_test::write_file(root + "/pkg.bin", body_);
    qv_test::write_file(root + "/small.txt", "hello");
    qv_test::write_file(root + "/stream.shtml", "<!--# echo var=\"host\" -->streamed");
    server_ = std::make_unique<test_web_server>(
        root,
        "location = /moved { return 302 /pkg.bin; }\n"
        "location = /loop { return 302 /loop; }\n"
        "location = /unchanged { return 304; }\n"
        "location = /ua { return 200 \"$http_user_agent|$http_cache_control|$http_pragma\"; }\n"
        "location ~ \\.shtml$ { default_type text/html; ssi on; }\n");
    // Failing here stops every test body from running against a server that did not start, and
    // prints its log to say why.
    ASSERT_TRUE(server_->running()) << server_->error_log();
  }

  std::u16string url(const std::string& path) { return utf8_to_utf16(server_->url(path)); }

  // Reads the whole body in reads of `chunk` bytes; counts the reads.
  bool read_all(internet_request& r, std::string& out, int& reads, std::uint32_t chunk = 4096) {
    std::string buf(chunk, '\0');
    for (;;) {
      std::uint32_t n = 0;
      // Any failed read fails the whole body; a read of 0 bytes is the end of a complete body.
      if (!internet_read_file(r, buf.data(), chunk, n)) return false;
      if (n == 0) return true;
      EXPECT_LE(n, chunk);
      out.append(buf.data(), n);
      // Only reads that delivered bytes are counted, not the final empty one.
      ++reads;
    }
  }

  qv_test::test_prefix prefix_;
  std::string body_;
  std::unique_ptr<test_web_server> server_;
};

TEST_F(InternetTest, DownloadsInReadsOfAtMostTheAskedSize) {
  auto session = internet_open(agent, internet_access::preconfigured);
  auto req = internet_open_url(*session, url("/pkg.bin"), u"", internet_flag_reload);
  ASSERT_TRUE(req);
  std::uint32_t status = 0;
  ASSERT_TRUE(http_query_info_number(*req, http_query::status_code, status));
  EXPECT_EQ(status, 200u);
  std::u16string length;
  ASSERT_TRUE(http_query_info_text(*req, http_query::content_length, length, 16));
  // The 16-character buffer leaves room for the five digits and the terminator.
  EXPECT_EQ(length, u"12288");
  std::uint32_t n = 0;
  ASSERT_TRUE(http_query_info_number(*req, http_query::content_length, n));
  EXPECT_EQ(n, 12288u);
  std::string got;
  int reads = 0;
  // 12288 bytes in reads of 1000: twelve full reads, then one of 288, giving 13.
  ASSERT_TRUE(read_all(*req, got, reads, 1000));
  EXPECT_EQ(got, body_);
  EXPECT_EQ(reads, 13);  // full reads of 1000 bytes, then the rest
  // Reading again at the end keeps answering 0 bytes.
  std::uint32_t more = 1;
  char c;
  // `more` starts at 1, so the check proves the call wrote 0.
  EXPECT_TRUE(internet_read_file(*req, &c, 1, more));
  EXPECT_EQ(more, 0u);
}

TEST_F(InternetTest, StatusAndHeadersOfTheFinalResponse) {
  struct row {
    const char* path;
    std::uint32_t status;
    bool has_length;
    std::string body;
  };
  // An empty body means its content is not compared; the 404 and 304 bodies are only read to the
  // end.
  const row rows[] = {
      {"/moved", 200, true, body_},  // redirect followed
      {"/missing", 404, true, ""},        {"/unchanged", 304, true, ""},
      {"/stream.shtml", 200, false, ""},  // no Content-Length
      {"/small.txt", 200, true, "hello"},
  };
  auto session = internet_open(agent, internet_access::preconfigured);
  // One session serves every row, so a redirect or error response must leave it usable for the
  // next request.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    auto req = internet_open_url(*session, url(r.path), u"", internet_flag_reload);
    ASSERT_TRUE(req);
    std::uint32_t status = 0;
    ASSERT_TRUE(http_query_info_number(*req, http_query::status_code, status));
    EXPECT_EQ(status, r.status);
    std::u16string length;
    // Without Content-Length the text query must fail, and with the header-not-found error.
    EXPECT_EQ(http_query_info_text(*req, http_query::content_length, length, 16), r.has_length);
    if (!r.has_length) {
      EXPECT_EQ(get_last_error(), internet_error::header_not_found);
    }
    std::string got;
    int reads = 0;
    // Even the 404 and 304 responses must read to a clean end with true.
    ASSERT_TRUE(read_all(*req, got, reads));
    if (r.status == 200 && !r.body.empty()) {
      EXPECT_EQ(got, r.body);
    }
    // The include echoes a variable ahead of the text, so only the literal tail is matched.
    if (std::string(r.path) == "/stream.shtml") {
      EXPECT_NE(got.find("streamed"), std::string::npos);
    }
  }
}

TEST_F(InternetTest, TextQueryNeedsRoomForTheTerminator) {
  auto session = internet_open(agent, internet_access::preconfigured);
  auto req = internet_open_url(*session, url("/pkg.bin"), u"", 0);
  ASSERT_TRUE(req);
  std::u16string text;
  // The value has five characters, so a buffer of 5 has no room for the terminator and fails with
  // 122, while 6 fits.
  EXPECT_FALSE(http_query_info_text(*req, http_query::content_length, text, 5));  // "12288" + 0
  EXPECT_EQ(get_last_error(), win_error::insufficient_buffer);
  EXPECT_TRUE(http_query_info_text(*req, http_query::content_length, text, 6));
}

TEST_F(InternetTest, SendsAgentAndNoCacheWhenReloading) {
  auto session = internet_open(agent, internet_access::preconfigured);
  for (std::uint32_t flags : {internet_flag_reload, 0u}) {
    auto req = internet_open_url(*session, url("/ua"), u"", flags);
    ASSERT_TRUE(req);
    std::string got;
    int reads = 0;
    ASSERT_TRUE(read_all(*req, got, reads));
    // With the reload flag both cache headers arrive as no-cache; without it both echo empty,
    // leaving "||" after the agent.
    std::string expected = utf16_to_utf8(agent) + (flags ? "|no-cache|no-cache" : "||");
    EXPECT_EQ(got, expected);
  }
}

TEST_F(InternetTest, ProxyComesFromTheEnvironmentUnlessDirect) {
  // The test server acts as the proxy: it answers an absolute request URI itself.
  ::setenv("http_proxy", server_->url("").c_str(), 1);
  ::setenv("no_proxy", "", 1);
  auto session = internet_open(u"via-proxy", internet_access::preconfigured);
  // A .test name is reserved and never resolves, so the only answer can come from the server
  // acting as proxy.
  auto req = internet_open_url(*session, u"http://bexmere.test/ua", u"", 0);
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  ASSERT_TRUE(req);
  std::string got;
  int reads = 0;
  ASSERT_TRUE(read_all(*req, got, reads));
  // The agent given to this session comes back, and flags 0 send no cache headers.
  EXPECT_EQ(got, "via-proxy||");
}

TEST_F(InternetTest, FailuresSetWinInetErrors) {
  auto session = internet_open(agent, internet_access::preconfigured);
  // Nothing listens on this port, so the connection is refused.
  std::uint16_t closed = free_loopback_port();
  struct row {
    std::u16string url;
    std::uint32_t error;
  };
  // ftp and file schemes are refused as unrecognised, the unclosed bracket makes the URL invalid,
  // and /loop runs out of redirects.
  const row rows[] = {
      {utf8_to_utf16("http://127.0.0.1:" + std::to_string(closed) + "/x"), internet_error::cannot_connect},
      {u"ftp://127.0.0.1/x", internet_error::unrecognized_scheme},
      {u"file:///etc/passwd", internet_error::unrecognized_scheme},
      {u"http://[::1", internet_error::invalid_url},
      {url("/loop"), internet_error::redirect_failed},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(utf16_to_utf8(r.url));
    // Cleared so that an error left from the previous row cannot pass the check.
    set_last_error(0);
    EXPECT_FALSE(internet_open_url(*session, r.url, u"", internet_flag_reload));
    EXPECT_EQ(get_last_error(), r.error);
  }
}

TEST(InternetRaw, BodyEndingShortFailsTheRead) {
  sync_listener listener;
  ASSERT_TRUE(listener.valid());
  platform::thread server([&] {
    sync_stream s = listener.accept(10000);
    if (!s.valid()) return;
    s.receive_until("\r\n\r\n", 10000);
    // Content-Length promises 100 bytes but only 10 are sent before the close.
    s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    s.close();
  });
  auto session = internet_open(agent, internet_access::direct);
  auto req =
      internet_open_url(*session, utf8_to_utf16("http://127.0.0.1:" + std::to_string(listener.port()) + "/"),
                        u"", internet_flag_reload);
  ASSERT_TRUE(req);
  std::string got;
  char buf[4096];
  std::uint32_t n = 0;
  bool ok = true;
  while ((ok = internet_read_file(*req, buf, sizeof buf, n)) && n > 0) got.append(buf, n);
  EXPECT_FALSE(ok);
  // The 10 bytes that did arrive are handed out first, then the read fails with connection
  // aborted.
  EXPECT_EQ(get_last_error(), internet_error::connection_aborted);
  EXPECT_EQ(got, "0123456789");
}

TEST(InternetRaw, SlowBodiesFailUnderTheLowSpeedRule) {
  // Windows of one second: under 1024 bytes a second the download fails with a time-out.
  qv_test::test_prefix prefix;
  // Only the window shrinks to one second; the 1024 bytes-a-second limit keeps its default.
  ASSERT_TRUE(set_prefix_setting("low_speed_time", "1"));
  // Trickle sends 4 bytes every 200 ms, 20 bytes a second; silent sends nothing; steady sends 4096
  // every 100 ms, about 40960 bytes a second, 102400 in all over about 2.5 s.
  struct row {
    const char* name;
    std::size_t piece;  // sent every `every_ms` after the headers
    std::uint32_t every_ms;
    std::size_t total;
    bool ok;
  } rows[] = {
      {"trickle", 4, 200, 100000, false},
      {"silent after the headers", 0, 200, 100000, false},
      {"steady above the limit", 4096, 100, 4096 * 25, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    sync_listener listener;
    ASSERT_TRUE(listener.valid());
    std::atomic<bool> stop{false};
    platform::thread server([&] {
      sync_stream s = listener.accept(10000);
      if (!s.valid()) return;
      s.receive_until("\r\n\r\n", 10000);
      s.send_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.total) + "\r\n\r\n");
      std::size_t sent = 0;
      while (sent < r.total && !stop.load()) {
        std::size_t n = std::min(r.piece, r.total - sent);
        // A piece of 0 sends nothing but still waits, so the headers are followed by silence.
        if (n > 0 && !s.send_all(std::string(n, 'p'))) return;
        sent += n;
        // Waiting paces the sends; a true result ends the thread instead of sending more.
        if (s.wait_closed(r.every_ms)) return;
      }
    });
    // A backstop so that a broken rule ends the test instead of hanging it.
    platform::thread guard([&] {
      // 150 waits of 100 ms cap each row at about 15 s.
      for (int i = 0; i < 150 && !stop.load(); ++i) platform::sleep_ms(100);
      stop = true;
    });
    auto session = internet_open(agent, internet_access::direct);
    auto req = internet_open_url(*session,
                                 utf8_to_utf16("http://127.0.0.1:" + std::to_string(listener.port()) + "/"),
                                 u"", internet_flag_reload);
    ASSERT_TRUE(req);
    std::string got;
    char buf[4096];
    std::uint32_t n = 0;
    bool ok = true;
    set_last_error(0);
    while ((ok = internet_read_file(*req, buf, sizeof buf, n)) && n > 0) got.append(buf, n);
    // Setting stop ends the server and guard loops, and the old value tells whether the guard had
    // already fired.
    const bool guard_fired = stop.exchange(true);
    EXPECT_FALSE(guard_fired) << "the download outlived the guard";
    EXPECT_EQ(ok, r.ok);
    if (r.ok) {
      EXPECT_EQ(got.size(), r.total);
    } else {
      EXPECT_EQ(get_last_error(), internet_error::timeout);
      EXPECT_LT(got.size(), r.total);
    }
    // The request is closed here, so the connection the server may still be writing to is dropped
    // before the row ends.
    req.reset();
  }
}

}  // namespace
}  // namespace platform
