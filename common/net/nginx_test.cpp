// The client against a real server that nobody here wrote: nginx on a free loopback port with a
// configuration written for the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/net/asyn_http.h"
#include "common/net/asyn_http_file.h"
#include "common/net/http_date.h"
#include "platform/file_ops.h"
#include "platform/text.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"
#include "tests/support/test_web_server.h"

namespace qv::win32::net {
namespace {

// Converts a UTF-8 path into the UTF-16 form that the platform file functions and request_file
// take.
std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }

// 64-bit FNV-1a hash. Bodies are compared by hash rather than as strings, so a multi-megabyte
// mismatch does not print the whole body.
std::uint64_t fnv1a(const std::string& data) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Deterministic pseudo-random bytes. The seed is mixed once, then each byte is the top 8 bits of a
// linear congruential step, so each file index gets its own reproducible content.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

struct NginxServer : ::testing::Test {
  void SetUp() override {
    // The fixture needs an nginx binary at one of these two paths and skips the test otherwise.
    if (!platform::path_exists(u"/usr/sbin/nginx") && !platform::path_exists(u"/usr/bin/nginx")) {
      GTEST_SKIP() << "nginx is not installed";
    }
    root = prefix.path("www");
    ASSERT_EQ(platform::create_directory_tree(wide(root)), 0u);
    // File i is written as f<i>.bin with sizes[i] bytes of pattern(size, i), and `files` keeps
    // those bytes for comparison.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      files.push_back(pattern(sizes[i], static_cast<unsigned>(i)));
      qv_test::write_file(root + "/f" + std::to_string(i) + ".bin", files.back());
    }
    // Extra server configuration: every answer carries nginx's connection number in X-Connection,
    // and /moved answers 302 pointing at /f3.bin.
    server = std::make_unique<platform::test_web_server>(
        root, "add_header X-Connection $connection;\n    location = /moved { return 302 /f3.bin; }");
    // nginx's error log is printed when the server did not start.
    ASSERT_TRUE(server->running()) << server->error_log();
  }
  qv_test::test_prefix prefix;
  std::string root;
  // From empty to just over 5 MiB; the last two sizes are not multiples of 1 MiB.
  std::vector<std::size_t> sizes = {0, 1, 1000, 65536, 1048583, 5 * 1048576 + 3};
  std::vector<std::string> files;
  std::unique_ptr<platform::test_web_server> server;
};

// Records which callback ended a download and with what code; pump_until polls `done`.
struct file_result : asyn_http_file_event {
  bool done = false, ready = false;
  std::uint32_t code = 0;
  std::uint32_t on_file_ready(std::uint32_t, const std::string&, const std::u16string&,
                              std::uint32_t c) override {
    done = ready = true;
    code = c;
    return 0;
  }
  std::uint32_t on_file_error(std::uint32_t, const std::string&, std::uint32_t c) override {
    done = true;
    code = c;
    return 0;
  }
};

TEST_F(NginxServer, DownloadsOfSeveralSizesMatchByChecksum) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string dest = prefix.path("dl" + std::to_string(i) + ".bin");
    file_result r;
    asyn_http_file f(&r);
    ASSERT_TRUE(f.request_file(static_cast<std::uint32_t>(i), server->url("/f" + std::to_string(i) + ".bin"),
                               {}, wide(dest)));
    ASSERT_TRUE(qv_test::pump_until([&] { return r.done; }, 30000)) << i;
    ASSERT_TRUE(r.ready) << i << " code " << r.code;
    EXPECT_EQ(r.code, 0u);
    std::string got = qv_test::read_file(dest);
    EXPECT_EQ(got.size(), sizes[i]);
    EXPECT_EQ(fnv1a(got), fnv1a(files[i])) << "size " << sizes[i];
    // The byte count the downloader reports must equal the size served.
    EXPECT_EQ(f.get_downloaded_length(), sizes[i]);
    // nginx's Last-Modified is the source file's time, now the download's.
    platform::file_times src, dst;
    ASSERT_TRUE(platform::get_file_times(wide(root + "/f" + std::to_string(i) + ".bin"), src));
    ASSERT_TRUE(platform::get_file_times(wide(dest), dst));
    // Only the quotient by 10000000 is compared, so the times may differ below that unit; the next
    // check ties the Last-Modified header to the same source time.
    EXPECT_EQ(dst.last_write / 10000000, src.last_write / 10000000);
    EXPECT_EQ(parse_http_date(f.get_response_header("Last-Modified")).value_or(0) / 10000000,
              src.last_write / 10000000);
  }
}

TEST_F(NginxServer, SecondDownloadIsNotModified) {
  std::string dest = prefix.path("cond.bin");
  // Two runs to the same destination: the first expects code 0, the second code 1, and both leave
  // the file equal to f4.bin.
  for (std::uint32_t expected : {0u, 1u}) {
    file_result r;
    asyn_http_file f(&r);
    ASSERT_TRUE(f.request_file(1, server->url("/f4.bin"), {}, wide(dest)));
    ASSERT_TRUE(qv_test::pump_until([&] { return r.done; }, 30000));
    ASSERT_TRUE(r.ready);
    EXPECT_EQ(r.code, expected);
    EXPECT_EQ(fnv1a(qv_test::read_file(dest)), fnv1a(files[4]));
  }
}

// One downloader serves both requests; set_event points its callbacks at a second result before
// the second request.
TEST_F(NginxServer, MissingFileAndRedirect) {
  file_result missing;
  asyn_http_file f(&missing);
  ASSERT_TRUE(f.request_file(1, server->url("/no-such-file"), {}, wide(prefix.path("missing.bin"))));
  ASSERT_TRUE(qv_test::pump_until([&] { return missing.done; }, 30000));
  EXPECT_FALSE(missing.ready);
  // A 404 arrives through on_file_error with the status as its code, and no file is created at the
  // destination.
  EXPECT_EQ(missing.code, 404u);
  EXPECT_FALSE(platform::path_exists(wide(prefix.path("missing.bin"))));

  file_result moved;
  f.set_event(&moved);
  ASSERT_TRUE(f.request_file(2, server->url("/moved"), {}, wide(prefix.path("moved.bin"))));
  ASSERT_TRUE(qv_test::pump_until([&] { return moved.done; }, 30000));
  ASSERT_TRUE(moved.ready);
  // The 302 is followed, so moved.bin holds f3.bin's bytes.
  EXPECT_EQ(fnv1a(qv_test::read_file(prefix.path("moved.bin"))), fnv1a(files[3]));
}

struct sequence : asyn_http_event {
  std::vector<std::unique_ptr<http_response>> responses;
  std::uint32_t error = 0;
  std::uint32_t on_response(std::uint32_t, http_response* r) override {
    // Keeps a moved-out copy of every response, in arrival order, for checks after the loop.
    responses.push_back(std::make_unique<http_response>(std::move(*r)));
    return 0;
  }
  std::uint32_t on_error(std::uint32_t, std::uint32_t code) override {
    error = code;
    return 0;
  }
};

TEST_F(NginxServer, KeepAliveSequenceUsesOneConnection) {
  sequence s;
  asyn_http http(&s);
  http_header_list keep;
  // Each request asks for Keep-Alive, and each answer must carry keep-alive in any letter case.
  keep.add("Connection", "Keep-Alive");
  const int count = 8;
  for (int i = 0; i < count; ++i) {
    // Cycles through f0 to f4; the 5 MiB file is never requested here.
    std::size_t file = static_cast<std::size_t>(i) % 5;
    ASSERT_TRUE(
        http.request(static_cast<std::uint32_t>(i), server->url("/f" + std::to_string(file) + ".bin"), keep));
    ASSERT_TRUE(qv_test::pump_until(
        [&] { return s.responses.size() == static_cast<std::size_t>(i + 1) || s.error; }, 30000));
    ASSERT_EQ(s.error, 0u);
    const auto& r = *s.responses.back();
    EXPECT_EQ(r.status_code, 200u);
    EXPECT_EQ(fnv1a(r.body), fnv1a(files[file]));
    EXPECT_TRUE(platform::ascii_iequals(r.headers.get("Connection"), "keep-alive"));
  }
  // nginx numbers its connections: every answer came over the first one.
  for (const auto& r : s.responses)
    EXPECT_EQ(r->headers.get("X-Connection"), s.responses[0]->headers.get("X-Connection"));
  // Eight requests, and the client opened one connection for all of them.
  EXPECT_EQ(http.connections_opened(), 1u);

  // Without keep-alive every request has its own connection.
  sequence t;
  asyn_http plain(&t);
  for (int i = 0; i < 3; ++i) {
    // Same id and no headers each time; every request waits for its answer before the next is
    // sent.
    ASSERT_TRUE(plain.request(1, server->url("/f2.bin")));
    ASSERT_TRUE(qv_test::pump_until(
        [&] { return t.responses.size() == static_cast<std::size_t>(i + 1) || t.error; }, 30000));
  }
  EXPECT_EQ(plain.connections_opened(), 3u);
  // The first and third answers came over different nginx connections.
  EXPECT_NE(t.responses[0]->headers.get("X-Connection"), t.responses[2]->headers.get("X-Connection"));
}

}  // namespace
}  // namespace qv::win32::net
