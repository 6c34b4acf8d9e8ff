// HTTP client speed, each against a reference measured in the same run:
//  - response parsing (many small responses; one large chunked body) against the http-parser
//    library building the same record (status, headers, body);
//  - a 256 MB download over loopback from nginx with asyn_http_file against curl's command line.
// Ratios (ours / reference, by items or bytes per second) are printed after the table.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/net/asyn_http_file.h"
#include "common/net/response_parser.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "tests/support/pump.h"
#include "tests/support/test_web_server.h"

namespace {

using namespace qv::win32::net;

// Both parsers receive each message in slices of this size. The small responses fit in one slice.
// The chunked response, at 16,793,667 bytes, takes 411 feeds: 410 full slices and then 67 bytes.
constexpr std::size_t recv_slice = 40960;

// Builds a complete keep-alive response framed by Content-Length. The length is taken from the
// body, so i=7 gives the 18-character body {"id":7,"ok":true}. The body and ETag both carry i, so
// each of the 1000 messages differs.
std::string small_response(int i) {
  std::string body = "{\"id\":" + std::to_string(i) + ",\"ok\":true}";
  return "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Sat, 12 Dec 2026 15:00:00 GMT\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\nETag: \"5f1-" + std::to_string(i) +
         "\"\r\n\r\n" + body;
}

// Built once, on first use, outside any timed loop. The small-response benchmarks cycle through
// all 1000 rather than reparsing one string.
const std::vector<std::string>& small_responses() {
  static std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 1000; ++i) v.push_back(small_response(i));
    return v;
  }();
  return all;
}

// A single response with no Content-Length, so the parser has to decode the chunk framing. It
// holds 2048 chunks of 8192 bytes, closed by the zero-size chunk.
const std::string& chunked_response() {
  static std::string wire = [] {
    std::string w = "HTTP/1.1 200 OK\r\nServer: bench\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunk(8192, 'c');
    for (int i = 0; i < 2048; ++i) {  // 16 MB of body
      char line[32];
      // The size line is written in hex, so 8192 becomes "2000\r\n". Each chunk therefore adds 6 +
      // 8192 + 2 = 8200 bytes to the wire.
      std::snprintf(line, sizeof line, "%zx\r\n", chunk.size());
      w += line;
      w += chunk;
      w += "\r\n";
    }
    w += "0\r\n\r\n";
    return w;
  }();
  return wire;
}

// Must match the chunk count and chunk size used in chunked_response. It is the decoded body
// length, framing excluded, that both chunked benchmarks check against.
std::size_t chunked_body_size() { return 2048u * 8192u; }

// Ours: parse a message fed in receive-sized slices.
bool parse_ours(const std::string& wire, http_response& r) {
  // A fresh parser per message, so no state carries over from the previous one.
  response_parser p;
  for (std::size_t i = 0; i < wire.size(); i += recv_slice) {
    // Any nonzero result from feed ends the parse as a failure, even if later slices remain.
    if (p.feed(wire.data() + i, std::min(recv_slice, wire.size() - i), r, nullptr) != 0) return false;
  }
  // Consuming every slice is not enough. Success is whatever complete() reports after the last
  // one.
  return p.complete();
}

// Reference: http-parser filling the same kind of record.
struct ref_record {
  // Set only in on_complete. It stays 0 if the message never finishes.
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool complete = false;
  // True when the last header callback was a value. This lets on_header_field tell a new header
  // name from more bytes of a name split across two slices.
  bool in_value = false;
};

int on_header_field(http_parser* p, const char* at, std::size_t n) {
  auto* r = static_cast<ref_record*>(p->data);
  // http-parser may report a field in several pieces when it spans a slice boundary. A new pair is
  // opened only for the first header or after a value; otherwise the bytes extend the current
  // name.
  if (r->in_value || r->headers.empty()) r->headers.emplace_back();
  r->in_value = false;
  r->headers.back().first.append(at, n);
  return 0;
}
int on_header_value(http_parser* p, const char* at, std::size_t n) {
  auto* r = static_cast<ref_record*>(p->data);
  r->in_value = true;
  // Pieces of a value split across slices are joined onto the pair that on_header_field opened.
  r->headers.back().second.append(at, n);
  return 0;
}
int on_body(http_parser* p, const char* at, std::size_t n) {
  static_cast<ref_record*>(p->data)->body.append(at, n);
  return 0;
}
// The status is copied here, at message completion, when the parser has already read the status
// line.
int on_complete(http_parser* p) {
  auto* r = static_cast<ref_record*>(p->data);
  r->complete = true;
  r->status = p->status_code;
  return 0;
}

// http_parser_settings_init zeroes every callback first. Events not assigned below (URL, status
// text, headers complete) are therefore ignored.
http_parser_settings ref_settings() {
  http_parser_settings s;
  http_parser_settings_init(&s);
  s.on_header_field = on_header_field;
  s.on_header_value = on_header_value;
  s.on_body = on_body;
  s.on_message_complete = on_complete;
  return s;
}

bool parse_reference(const std::string& wire, ref_record& r) {
  // Built once and shared by every call. Each call reaches its own record through p.data.
  static const http_parser_settings settings = ref_settings();
  http_parser p;
  http_parser_init(&p, HTTP_RESPONSE);
  p.data = &r;
  for (std::size_t i = 0; i < wire.size(); i += recv_slice) {
    std::size_t n = std::min(recv_slice, wire.size() - i);
    // http_parser_execute returns the number of bytes it parsed. A short count means it stopped on
    // an error, and the whole message is rejected.
    if (http_parser_execute(&p, &settings, wire.data() + i, n) != n) return false;
  }
  // As with parse_ours, success requires that the message-complete callback has fired.
  return r.complete;
}

void BM_SmallResponses_Ours(benchmark::State& state) {
  const auto& all = small_responses();
  // The index advances every iteration and wraps with the modulo, so iteration 1000 parses
  // response 0 again.
  std::size_t i = 0;
  for (auto _ : state) {
    http_response r;
    // A failed parse or a status other than 200 marks the run with an error instead of letting it
    // report a rate.
    if (!parse_ours(all[i++ % all.size()], r) || r.status_code != 200) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  // Items are whole responses, so both sides report responses per second and their ratio compares
  // like with like.
  state.SetItemsProcessed(state.iterations());
}

void BM_SmallResponses_HttpParser(benchmark::State& state) {
  const auto& all = small_responses();
  std::size_t i = 0;
  for (auto _ : state) {
    ref_record r;
    if (!parse_reference(all[i++ % all.size()], r) || r.status != 200) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ChunkedBody_Ours(benchmark::State& state) {
  const std::string& wire = chunked_response();
  for (auto _ : state) {
    http_response r;
    // Comparing the decoded body size (16 MiB) rather than the wire size confirms the chunk
    // framing was stripped.
    if (!parse_ours(wire, r) || r.body.size() != chunked_body_size()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  // Wire bytes, framing included, are counted identically on both sides.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

void BM_ChunkedBody_HttpParser(benchmark::State& state) {
  const std::string& wire = chunked_response();
  for (auto _ : state) {
    ref_record r;
    if (!parse_reference(wire, r) || r.body.size() != chunked_body_size())
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

// ---- 256 MB over loopback ----

constexpr std::size_t download_size = 256u << 20;

// Writes a 256 MiB file into a fresh prefix, then starts the test server on its www folder. The
// destructor stops the server before deleting the tree.
struct download_site {
  std::string folder;
  std::unique_ptr<platform::test_web_server> server;
  download_site() {
    folder = platform::make_fresh_prefix("http_bench");
    platform::make_folders(folder + "/www");
    std::ofstream out(folder + "/www/big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    // Each byte is i*131+7 truncated to a char (i=1 gives 138), so the file is not one repeated
    // byte.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    // 256 MiB divided by 1 MiB blocks gives 256 writes.
    for (std::size_t i = 0; i < download_size / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    server = std::make_unique<platform::test_web_server>(folder + "/www");
  }
  ~download_site() {
    // The server is stopped first, so it is no longer serving the folder when that folder is
    // removed.
    server.reset();
    platform::remove_tree(folder);
  }
};

download_site& site() {
  // Shared by both download benchmarks. It is built on the first call, which happens before either
  // timed loop starts.
  static download_site s;
  return s;
}

// Records that a callback fired and with which code. The code stays 0xFFFFFFFF until then.
struct done_flag : asyn_http_file_event {
  bool done = false;
  std::uint32_t code = 0xFFFFFFFFu;
  std::uint32_t on_file_ready(std::uint32_t, const std::string&, const std::u16string&,
                              std::uint32_t c) override {
    done = true;
    code = c;
    return 0;
  }
  std::uint32_t on_file_error(std::uint32_t, const std::string&, std::uint32_t c) override {
    done = true;
    // Adding 1000 means an error reported with code 0 is never read as success.
    code = c + 1000;
    return 0;
  }
};

void BM_Download256MB_AsynHttpFile(benchmark::State& state) {
  auto& s = site();
  // SkipWithError returns void, so the benchmark can return its result directly.
  if (!s.server->running()) return state.SkipWithError("nginx did not start");
  std::string dest = s.folder + "/ours.bin";
  for (auto _ : state) {
    std::remove(dest.c_str());  // no conditional request: a full download every time
    done_flag d;
    asyn_http_file f(&d);
    f.request_file(1, s.server->url("/big.bin"), {}, platform::utf8_to_utf16(dest));
    // done is set only from a callback, so events must be pumped until it flips, with 600000 as
    // the bound.
    qv_test::pump_until([&] { return d.done; }, 600000);
    // Success needs both code 0 and the full 256 MiB downloaded.
    if (d.code != 0 || f.get_downloaded_length() != download_size) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * download_size));
}

void BM_Download256MB_Curl(benchmark::State& state) {
  auto& s = site();
  if (!s.server->running()) return state.SkipWithError("nginx did not start");
  std::string dest = s.folder + "/curl.bin";
  // -f makes the command exit nonzero on an HTTP error status, which the loop treats as a failure.
  // -s silences progress output.
  std::string cmd = "curl -s -f -o '" + dest + "' '" + s.server->url("/big.bin") + "'";
  for (auto _ : state) {
    std::remove(dest.c_str());
    // The previous copy is removed first, so every iteration writes the whole file.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * download_size));
}

BENCHMARK(BM_SmallResponses_Ours);
BENCHMARK(BM_SmallResponses_HttpParser);
BENCHMARK(BM_ChunkedBody_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkedBody_HttpParser)->Unit(benchmark::kMillisecond);
// Real time is used because the work is waiting on I/O, and for the reference on another process,
// which this thread's CPU time would miss. Iterations(3) appears in the run name as
// "/iterations:3/real_time", and main's pair names must match that exactly.
BENCHMARK(BM_Download256MB_AsynHttpFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Download256MB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Each name must equal a run name collected by rate_collector, or its ratio prints as n/a.
  return qv_bench::run_with_ratios(argc, argv,
                                   {{"BM_SmallResponses_Ours", "BM_SmallResponses_HttpParser", 0.5},
                                    {"BM_ChunkedBody_Ours", "BM_ChunkedBody_HttpParser", 1.0},
                                    {"BM_Download256MB_AsynHttpFile/iterations:3/real_time",
                                     "BM_Download256MB_Curl/iterations:3/real_time", 0.7}});
}
