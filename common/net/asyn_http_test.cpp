/*
 * Tests asyn_http against a local test server. They cover responses that end at the header block,
 * body framing and cuts, header and chunk-line size limits, chunked parsing, redirect rules,
 * keep-alive reuse, receive time-outs, refused requests, upload progress, and handlers that stop
 * the client mid-response. A recorder stores the events. Each test pumps the message loop until
 * on_response or on_error marks the recorder done.
 */
#include "common/net/asyn_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/net/net_errors.h"
#include "platform/error.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pump.h"
#include "tests/support/socket_sync.h"

namespace qv::win32::net {
namespace {

using qv_test::http_test_server;
using qv_test::test_request;

// finals counts on_response and on_error together, so a test can prove that no final event came.
// send_pieces keeps the (sent, total) pairs of upload progress.
struct recorder : asyn_http_event {
  bool done = false;
  std::uint32_t id = 0;
  std::uint32_t error = 0;
  std::unique_ptr<http_response> response;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> send_pieces;
  std::string pieces;
  int finals = 0;
  // Runs inside on_response, so a test can start the next request from within the handler.
  std::function<void(http_response*)> after_response;
  std::function<bool(const char*, std::size_t)> piece_hook;  // false: do not keep

  std::uint32_t on_response(std::uint32_t i, http_response* r) override {
    ++finals;
    id = i;
    response = std::make_unique<http_response>(*r);
    done = true;
    if (after_response) after_response(r);
    return 0;
  }
  std::uint32_t on_error(std::uint32_t i, std::uint32_t code) override {
    ++finals;
    id = i;
    error = code;
    done = true;
    return 0;
  }
  std::uint32_t on_response_piece(std::uint32_t, http_response*, const char* d, std::size_t n, std::uint64_t,
                                  bool& keep) override {
    pieces.append(d, n);
    // A hook returning false leaves the piece out of response->body, while pieces still records
    // it.
    if (piece_hook) keep = piece_hook(d, n);
    return 0;
  }
  std::uint32_t on_request_send_piece(std::uint32_t, const http_request*, std::uint64_t sent,
                                      std::uint64_t total) override {
    send_pieces.emplace_back(sent, total);
    return 0;
  }
};

// Waits until the client closes the connection or the test ends.
void hold_open(platform::sync_stream& s, const http_test_server* server) {
  // An empty read that did not time out means the client closed. Time-outs loop until the server
  // stops.
  while (!server->stopping()) {
    bool timed_out = false;
    std::string got = s.receive(4096, 20, &timed_out);
    if (got.empty() && !timed_out) return;
  }
}

bool run(recorder& r) {
  return qv_test::pump_until([&] { return r.done; });
}

TEST(AsynHttp, ResponsesCompleteAtTheHeaderBlock) {
  struct row {
    const char* head;
  } rows[] = {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
              {"HTTP/1.1 204 No Content\r\n\r\n"},
              {"HTTP/1.1 205 Reset Content\r\nContent-Length: 50\r\n\r\n"},
              {"HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n"}};
  // Each head alone ends the response with an empty body: Content-Length 0, a 204, a 205 despite
  // its length of 50, and a 304 despite its 1234.
  for (const auto& row : rows) {
    http_test_server* self = nullptr;
    http_test_server server([&](const test_request&, platform::sync_stream& s) {
      s.send_all(row.head);
      hold_open(s, self);  // no close: the header block alone must finish the response
      return false;
    });
    self = &server;
    recorder r;
    asyn_http http(&r);
    ASSERT_TRUE(http.request(7, server.url("/x")));
    ASSERT_TRUE(run(r)) << row.head;
    EXPECT_EQ(r.error, 0u) << row.head;
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.id, 7u);
    EXPECT_EQ(r.response->body, "");
    EXPECT_FALSE(http.is_requesting());
  }
}

TEST(AsynHttp, BodiesAndCuts) {
  struct row {
    const char* name;
    std::string wire;
    std::uint32_t error;
    std::string body;
  } rows[] = {
      {"close delimited", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nall of it", 0, "all of it"},
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 0, "abc"},
      {"length cut", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc", error::connection_closed, ""},
      {"chunked cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
       error::connection_closed, ""},
      {"cut in the head", "HTTP/1.1 200 OK\r\nContent-", error::connection_closed, ""},
      {"nothing at all", "", error::connection_closed, ""},
      {"empty header value", "HTTP/1.1 200 OK\r\nX-Empty: \r\nContent-Length: 0\r\n\r\n",
       error::bad_header_block, ""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nq\r\n", error::bad_chunk_size,
       ""},
      {"header block too long", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'), error::bad_framing, ""},
  };
  // Each server closes after sending its wire. A length or final chunk not reached ends in
  // connection_closed, while HTTP/1.0 with no length takes the close as the end of the body.
  for (const auto& row : rows) {
    http_test_server server([&](const test_request&, platform::sync_stream& s) {
      s.send_all(row.wire);
      return false;  // closes
    });
    recorder r;
    asyn_http http(&r);
    ASSERT_TRUE(http.request(1, server.url("/")));
    ASSERT_TRUE(run(r)) << row.name;
    EXPECT_EQ(r.error, row.error) << row.name;
    if (row.error == 0) {
      ASSERT_TRUE(r.response) << row.name;
      EXPECT_EQ(r.response->body, row.body) << row.name;
    }
    EXPECT_FALSE(http.is_requesting());
  }
}

TEST(AsynHttp, HeaderAndChunkLineLimitsOnTheWire) {
  // The server sends `first`, waits to see whether the client gives up, then sends `rest` and
  // closes. Waiting clients see the rest; clients that failed at once report the framing error.
  struct row {
    const char* name;
    std::string first;
    std::string rest;
    std::uint32_t error;
    std::string body;
  };
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // head_of(n) is exactly n bytes. The status line and "X: " take 20, and 'h' fills the rest, with
  // no CRLF ending the line.
  auto head_of = [](std::size_t n) {
    std::string h = "HTTP/1.1 200 OK\r\nX: ";
    return h + std::string(n - h.size(), 'h');
  };
  // line_of(n) is an n-byte chunk line: size 1 and an extension, with no CRLF.
  auto line_of = [](std::size_t n) { return "1;" + std::string(n - 2, 'e'); };
  // A head passes at 8191 and 8192 bytes and fails at 8193; a chunk line passes at 8191 and fails
  // at 8192.
  std::vector<row> rows = {
      {"head 8191", head_of(8191), "\r\nContent-Length: 1\r\n\r\nz", 0, "z"},
      {"head 8192", head_of(8192), "\r\nContent-Length: 1\r\n\r\nz", 0, "z"},
      {"head 8193", head_of(8193), "\r\nContent-Length: 1\r\n\r\nz", error::bad_framing, ""},
      {"chunk line 8191", chunked_head + line_of(8191), "\r\nx\r\n0\r\n\r\n", 0, "x"},
      {"chunk line 8192", chunked_head + line_of(8192), "\r\nx\r\n0\r\n\r\n", error::bad_framing, ""},
  };
  for (const auto& row : rows) {
    http_test_server server([&](const test_request&, platform::sync_stream& s) {
      s.send_all(row.first);
      if (s.wait_closed(300)) return false;
      s.send_all(row.rest);
      return false;
    });
    recorder r;
    asyn_http http(&r);
    ASSERT_TRUE(http.request(1, server.url("/")));
    ASSERT_TRUE(run(r)) << row.name;
    EXPECT_EQ(r.error, row.error) << row.name;
    if (!row.error) {
      ASSERT_TRUE(r.response);
      EXPECT_EQ(r.response->body, row.body) << row.name;
    }
  }
}

TEST(AsynHttp, ChunkedAnyCaseOneByteAtATimeWithExtensionsAndTrailers) {
  // Mixed-case chunked, quoted and spaced extensions, a one-space chunk and a trailer, sent a byte
  // at a time so every field gets split across reads.
  const std::string wire =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: cHUNKed\r\n\r\n"
      "5;a=\"1\"\r\nhello\r\n1\r\n \r\n5 ; b = 2\r\nworld\r\n0\r\nX-Trailer: t\r\n\r\n";
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    for (char c : wire) {
      s.send_all(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return false;
  });
  recorder r;
  asyn_http http(&r);
  ASSERT_TRUE(http.request(3, server.url("/c")));
  ASSERT_TRUE(run(r));
  ASSERT_EQ(r.error, 0u);
  EXPECT_EQ(r.response->body, "hello world");
  EXPECT_EQ(r.pieces, "hello world");
  // Three data chunks are kept; the closing zero-size chunk is not among them.
  ASSERT_EQ(r.response->chunked.chunks.size(), 3u);
  EXPECT_EQ(r.response->chunked.chunks[0].extensions.at(0).second, "1");
  EXPECT_EQ(r.response->chunked.chunks[2].extensions.at(0).first, "b");
  EXPECT_EQ(r.response->chunked.trailers.get("X-Trailer"), "t");
}

std::string redirect_to(const std::string& location, int status = 302) {
  return http_test_server::response(status, "Found", "Location: " + location + "\r\n", "");
}

TEST(AsynHttp, RedirectChains) {
  // /r/N redirects to /r/N-1; /r/0 answers. Five redirects are followed, the sixth fails.
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    int n = std::stoi(q.uri.substr(q.uri.rfind('/') + 1));
    if (n == 0) {
      s.send_all(http_test_server::response(200, "OK", "", "landed"));
    } else {
      // 301 for odd N and 307 for even N, so both codes count toward the limit.
      s.send_all(redirect_to(self->url("/r/" + std::to_string(n - 1)), n % 2 ? 301 : 307));
    }
    return false;
  });
  self = &server;
  struct row {
    int start;
    std::uint32_t error;
  } rows[] = {{1, 0}, {5, 0}, {6, error::too_many_redirects}, {9, error::too_many_redirects}};
  for (const auto& row : rows) {
    recorder r;
    asyn_http http(&r);
    int before = static_cast<int>(server.requests().size());
    ASSERT_TRUE(http.request(11, server.url("/r/" + std::to_string(row.start))));
    ASSERT_TRUE(run(r));
    EXPECT_EQ(r.error, row.error) << row.start;
    EXPECT_EQ(r.id, 11u);
    int made = static_cast<int>(server.requests().size()) - before;
    // Start N makes N+1 requests when N is at most 5. From 6 on, the redirect in the sixth
    // response is refused, so exactly 6 requests are made, as with 9.
    EXPECT_EQ(made, row.error ? 6 : row.start + 1) << row.start;
    if (!row.error) {
      EXPECT_EQ(r.response->body, "landed");
    }
  }
}

TEST(AsynHttp, RedirectAfterAFailureStartsAFreshCount) {
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    int n = std::stoi(q.uri.substr(q.uri.rfind('/') + 1));
    if (q.uri.find("/r/") != std::string::npos) {
      s.send_all(n == 0 ? http_test_server::response(200, "OK", "", "ok")
                        : redirect_to(self->url("/r/" + std::to_string(n - 1))));
    }
    return false;
  });
  self = &server;
  recorder r1;
  asyn_http http(&r1);
  ASSERT_TRUE(http.request(1, server.url("/r/7")));
  ASSERT_TRUE(run(r1));
  EXPECT_EQ(r1.error, error::too_many_redirects);
  recorder r2;
  // The same object is reused after a chain that hit the limit. The five redirects from /r/5 are
  // followed, so the count starts fresh.
  http.set_event(&r2);
  ASSERT_TRUE(http.request(2, server.url("/r/5")));
  ASSERT_TRUE(run(r2));
  EXPECT_EQ(r2.error, 0u);
}

TEST(AsynHttp, RedirectTargets) {
  // On port 8080 when it is free (any port other than 80 behaves the same).
  http_test_server server(
      [&](const test_request& q, platform::sync_stream& s) {
        if (q.uri == "/rel")
          s.send_all(redirect_to("/a"));
        else if (q.uri == "/rel2")
          s.send_all(redirect_to("/x/y?z=1"));
        else if (q.uri == "/double")
          s.send_all(redirect_to("//b"));
        else if (q.uri == "/bare")
          s.send_all(redirect_to("b/c?d"));
        else if (q.uri == "/none")
          s.send_all(http_test_server::response(302, "Found", "", ""));
        else if (q.uri == "/bad")
          s.send_all(redirect_to("http://:0/x"));
        else
          s.send_all(http_test_server::response(200, "OK", "", q.uri));
        return false;
      },
      8080);
  struct row {
    const char* path;
    std::uint32_t error;
    const char* final_uri;
  } rows[] = {{"/rel", 0, "/a"},
              {"/rel2", 0, "/x/y?z=1"},
              // Already two slashes: kept as the path on the same host, never read as another host.
              {"/double", 0, "//b"},
              {"/bare", 0, "/b/c?d"},
              {"/none", error::bad_redirect, ""},
              {"/bad", error::bad_redirect, ""}};
  for (const auto& row : rows) {
    recorder r;
    asyn_http http(&r);
    ASSERT_TRUE(http.request(1, server.url(row.path)));
    ASSERT_TRUE(run(r));
    EXPECT_EQ(r.error, row.error) << row.path;
    if (!row.error) {
      EXPECT_EQ(r.response->body, row.final_uri);
      auto reqs = server.requests();
      // After a relative redirect, Host still names the server's address and port.
      EXPECT_EQ(reqs.back().header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    }
  }
}

TEST(AsynHttp, See303RepeatsMethodAndBody) {
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    if (q.uri == "/post")
      s.send_all(redirect_to(self->url("/after"), 303));
    else
      s.send_all(http_test_server::response(200, "OK", "", "done"));
    return false;
  });
  self = &server;
  recorder r;
  asyn_http http(&r);
  http_request q;
  q.method = "POST";
  q.request_uri = "/post";
  q.version = "HTTP/1.1";
  // A request without Host is refused, as RefusedRequests shows, so a hand-built request must add
  // it.
  q.headers.add("Host", "127.0.0.1:" + std::to_string(server.port()));
  q.headers.add("X-Mine", "1");
  q.body = "0123456789";
  ASSERT_TRUE(http.request(5, q));
  ASSERT_TRUE(run(r));
  ASSERT_EQ(r.error, 0u);
  auto reqs = server.requests();
  // The original POST plus the 303 target: both requests carry the method, the 10-byte body,
  // Content-Length and the caller's own header.
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& got : reqs) {
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, "0123456789");
    EXPECT_EQ(got.header("Content-Length"), "10");
    EXPECT_EQ(got.header("X-Mine"), "1");
  }
  EXPECT_EQ(reqs[1].uri, "/after");
}

TEST(AsynHttp, KeepAliveReusesTheConnection) {
  struct row {
    const char* request_connection;
    const char* response_connection;
    int connections;
  } rows[] = {{"Keep-Alive", "keep-alive", 1},
              {"keep-alive", "Keep-Alive", 1},
              {"Keep-Alive", "close", 3},
              {"", "keep-alive", 3}};
  for (const auto& row : rows) {
    http_test_server server([&](const test_request& q, platform::sync_stream& s) {
      std::string conn = row.response_connection;
      s.send_all(http_test_server::response(200, "OK", "Connection: " + conn + "\r\n", q.uri));
      // True keeps the server reading further requests on the same connection.
      return conn != "close";
    });
    recorder r;
    asyn_http http(&r);
    http_header_list extra;
    if (*row.request_connection) extra.add("Connection", row.request_connection);
    std::vector<std::string> bodies;
    int remaining = 3;
    // Chains three requests /n3, /n2, /n1. Only when the request asks for keep-alive and the
    // response answers keep-alive, in any case, do all three share one connection.
    r.after_response = [&](http_response* resp) {
      bodies.push_back(resp->body);
      if (--remaining > 0) {
        r.done = false;
        // A new request from inside the handler: the state was reset before the event.
        EXPECT_TRUE(http.request(1, server.url("/n" + std::to_string(remaining)), extra));
      }
    };
    ASSERT_TRUE(http.request(1, server.url("/n3"), extra));
    ASSERT_TRUE(qv_test::pump_until([&] { return remaining == 0 || r.error; }));
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(bodies, (std::vector<std::string>{"/n3", "/n2", "/n1"}));
    // Closes the kept connection before the server's connection count is read.
    http.close();
    EXPECT_EQ(server.connections(), row.connections)
        << row.request_connection << "/" << row.response_connection;
  }
}

TEST(AsynHttp, ReceiveTimeoutGives995) {
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    s.send_all("HTTP/1.1 200 OK\r\n");  // then silence
    hold_open(s, self);
    return false;
  });
  self = &server;
  recorder r;
  asyn_http http(&r);
  // 150 ms of silence after the status line ends the request with operation_aborted.
  http.set_recv_timeout(150);
  ASSERT_TRUE(http.request(9, server.url("/slow")));
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.error, platform::win_error::operation_aborted);
  EXPECT_EQ(r.id, 9u);
}

TEST(AsynHttp, ReceiveTimeoutMeasuresSilenceNotTheWholeResponse) {
  // 30 pieces 40 ms apart: far longer than the time-out in total, never silent that long.
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n");
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      s.send_all("x");
    }
    return false;
  });
  recorder r;
  asyn_http http(&r);
  // The pieces total about 1.2 s, more than 800 ms, yet the request succeeds because no gap
  // exceeds 40 ms.
  http.set_recv_timeout(800);
  ASSERT_TRUE(http.request(1, server.url("/trickle")));
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.error, 0u);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->body, std::string(30, 'x'));
}

TEST(AsynHttp, ReceiveTimeoutSetWhileWaitingAppliesAtOnce) {
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    hold_open(s, self);
    return false;
  });
  self = &server;
  recorder r;
  asyn_http http(&r);
  ASSERT_TRUE(http.request(2, server.url("/silent")));
  qv_test::pump_for(100);  // sent, nothing back, no time-out yet
  EXPECT_FALSE(r.done);
  // Set while the request is already waiting; the silence that follows is measured against the new
  // 100 ms.
  http.set_recv_timeout(100);
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.error, platform::win_error::operation_aborted);
}

TEST(AsynHttp, RefusedConnectionIsReportedLaterNotInsideTheCall) {
  std::uint16_t port;
  {
    // A listener opened and closed at once leaves a port that nothing listens on.
    platform::sync_listener gone;
    port = gone.port();
  }
  recorder r;
  asyn_http http(&r);
  ASSERT_TRUE(http.request(4, "http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_FALSE(r.done);  // nothing from inside the call
  EXPECT_TRUE(http.is_requesting());
  ASSERT_TRUE(run(r));
  // The refusal comes as an event with the socket error, after the call has returned.
  EXPECT_EQ(r.error, platform::wsa_error::connrefused);
  EXPECT_FALSE(http.is_requesting());
}

TEST(AsynHttp, HostNamesAreLookedUp) {
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "", q.header("Host")));
    return false;
  });
  recorder r;
  asyn_http http(&r);
  ASSERT_TRUE(http.request(1, "http://localhost:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(run(r));
  ASSERT_EQ(r.error, 0u);
  // The name is resolved, and Host carries it exactly as given, with the port.
  EXPECT_EQ(r.response->body, "localhost:" + std::to_string(server.port()));
}

TEST(AsynHttp, RefusedRequests) {
  recorder r;
  asyn_http http(&r);
  // Refused inside the call: no Host, port 0, an empty host, a non-http scheme, and a URL with no
  // host.
  http_request no_host{"GET", "/", "HTTP/1.1", {}, ""};
  EXPECT_FALSE(http.request(1, no_host));
  http_request port_zero = no_host;
  port_zero.headers.add("Host", "h:0");
  EXPECT_FALSE(http.request(1, port_zero));
  http_request empty_host = no_host;
  empty_host.headers.add("Host", ":81");
  EXPECT_FALSE(http.request(1, empty_host));
  EXPECT_FALSE(http.request(1, "ftp://x/"));
  EXPECT_FALSE(http.request(1, "http://"));
  EXPECT_FALSE(http.is_requesting());

  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    hold_open(s, self);
    return false;
  });
  self = &server;
  ASSERT_TRUE(http.request(1, server.url("/")));
  // A second request is refused while one is under way.
  EXPECT_FALSE(http.request(2, server.url("/")));  // one at a time
  http.close();                                    // cancels without an event
  qv_test::pump_for(50);
  EXPECT_FALSE(r.done);
  EXPECT_FALSE(http.is_requesting());
}

TEST(AsynHttp, LargeBodySendReportsProgress) {
  std::string body(4 << 20, 'p');
  http_test_server server([&](const test_request& q, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "", std::to_string(q.body.size())));
    return false;
  });
  recorder r;
  asyn_http http(&r);
  http_request q{"PUT", "/up", "HTTP/1.1", {}, body};
  q.headers.add("Host", "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(http.request(1, q));
  ASSERT_TRUE(run(r));
  ASSERT_EQ(r.error, 0u);
  EXPECT_EQ(r.response->body, std::to_string(body.size()));
  ASSERT_FALSE(r.send_pieces.empty());
  // total covers the serialized head and body, so the last progress pair is (total, total), and
  // sent never falls.
  std::uint64_t total = serialize_request(q).size();
  EXPECT_EQ(r.send_pieces.back(), std::make_pair(total, total));
  for (std::size_t i = 1; i < r.send_pieces.size(); ++i) {
    EXPECT_LE(r.send_pieces[i - 1].first, r.send_pieces[i].first);
  }
}

TEST(AsynHttp, AnswerBeforeTheRequestIsOutFinishesAfterTheSend) {
  // The server answers as soon as it has the head, then drains the rest of the body.
  const std::string body(8 << 20, 'b');
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    s.send_all(http_test_server::response(413, "Request Entity Too Large", "", "early"));
    hold_open(s, self);
    return false;
  });
  self = &server;
  recorder r;
  asyn_http http(&r);
  http_request q{"PUT", "/big", "HTTP/1.1", {}, body};
  q.headers.add("Host", "127.0.0.1:" + std::to_string(server.port()));
  q.headers.add("Content-Length", "0");  // the server reads no body: everything after the head is extra
  ASSERT_TRUE(http.request(1, q));
  ASSERT_TRUE(run(r));
  // The early 413 is reported only after the 8 MiB upload went out in full, as the last progress
  // pair shows.
  EXPECT_EQ(r.error, 0u);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status_code, 413u);
  EXPECT_EQ(r.response->body, "early");
  ASSERT_FALSE(r.send_pieces.empty());
  EXPECT_EQ(r.send_pieces.back().first, r.send_pieces.back().second);
}

// A handler that releases or closes the client stops it: no more events, nothing touched.
TEST(AsynHttp, HandlerThatReleasesOrClosesTheClientStopsIt) {
  const std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'd');
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    s.send_all(wire);
    return false;
  });
  for (bool release : {true, false}) {
    recorder r;
    // On the heap so that the handler can delete the client in the middle of a response.
    auto* http = new asyn_http(&r);
    int pieces = 0;
    bool stopped = false;
    r.piece_hook = [&](const char*, std::size_t) {
      // Acts only on the first piece. The rest of the 100000 bytes must bring no further pieces.
      if (++pieces == 1) {
        stopped = true;
        if (release) {
          delete http;
          http = nullptr;
        } else {
          http->close();
        }
      }
      return true;
    };
    ASSERT_TRUE(http->request(1, server.url("/")));
    ASSERT_TRUE(qv_test::pump_until([&] { return stopped; }));
    qv_test::pump_for(100);
    EXPECT_EQ(pieces, 1);
    // Neither releasing nor closing from the handler leads to a final event.
    EXPECT_EQ(r.finals, 0);
    if (http) {
      EXPECT_FALSE(http->is_requesting());
      delete http;
    }
  }
}

TEST(AsynHttp, ResponsePieceHandlerDecidesTheBody) {
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    s.send_all(http_test_server::response(200, "OK", "", "0123456789"));
    return false;
  });
  recorder r;
  // Every piece is reported but none is kept, so the final body is empty.
  r.piece_hook = [](const char*, std::size_t) { return false; };
  asyn_http http(&r);
  ASSERT_TRUE(http.request(1, server.url("/")));
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.pieces, "0123456789");
  EXPECT_EQ(r.response->body, "");
}

TEST(AsynHttp, HeadRequestEndsAtTheHeaders) {
  http_test_server* self = nullptr;
  http_test_server server([&](const test_request&, platform::sync_stream& s) {
    // The 500 in Content-Length is reported, but a HEAD response ends at its headers. The server
    // sends no body and holds the connection.
    s.send_all("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n");
    hold_open(s, self);
    return false;
  });
  self = &server;
  recorder r;
  asyn_http http(&r);
  http_request q{"HEAD", "/", "HTTP/1.1", {}, ""};
  q.headers.add("Host", "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(http.request(1, q));
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.response->headers.get("Content-Length"), "500");
}

}  // namespace
}  // namespace qv::win32::net
