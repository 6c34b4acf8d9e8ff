// The updater's package download (system HTTP library, 4096-byte reads, file writes) of a
// 256 MiB package from nginx on loopback, against curl's command line fetching the same file in
// the same run. The ratio ours / curl is printed after the table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/ratio_reporter.h"
#include "platform/file_ops.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "tests/support/no_proxy.h"
#include "tests/support/test_web_server.h"
#include "updater/tests/fake_system.h"
#include "updater/tupdlib.h"

namespace {

// 256 MiB, written as 256 copies of a 1 MiB block.
constexpr std::size_t kPackageBytes = 256u * 1024 * 1024;

struct Server {
  std::string prefix;
  std::unique_ptr<platform::test_web_server> web;
  Server() {
    // Proxy settings are cleared before any request, so both downloads go directly to the loopback
    // server.
    qv_test::clear_proxy_environment();
    prefix = platform::make_fresh_prefix("updater_download_bench");
    std::filesystem::create_directories(prefix + "/www");
    std::ofstream out(prefix + "/www/pkg.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    // Each byte is (i * 131) >> 5, truncated to char, giving a fixed non-zero pattern.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 5);
    for (std::size_t i = 0; i < kPackageBytes / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    // A one-byte module file, whose path the engine is initialised against.
    std::ofstream(prefix + "/module.exe") << "m";
    web = std::make_unique<platform::test_web_server>(prefix + "/www");
  }
  ~Server() {
    // The server is stopped before its folder is removed.
    web.reset();
    platform::remove_tree(prefix);
  }
};

// The package file as the program writes it: platform file handles, one write per chunk.
class bench_system : public qv::updater::testing::fake_system {
 public:
  // Each chunk the engine hands over becomes one write call. write succeeds only when all n bytes
  // went out.
  class file : public qv::updater::output_file {
   public:
    explicit file(platform::file f) : f_(std::move(f)) {}
    bool write(const void* d, std::size_t n) override {
      return f_.write(d, n) == static_cast<std::int64_t>(n);
    }
    void close() override { f_.close(); }

   private:
    platform::file f_;
  };
  std::unique_ptr<qv::updater::output_file> create_file(std::u16string_view p) override {
    // create_always truncates ours.bin on every download, so iterations never append to it. A
    // failed open returns nullptr to the engine.
    platform::file f = platform::file::open(p, platform::file_access::write, platform::file_share::none,
                                            platform::file_disposition::create_always);
    if (!f.valid()) return nullptr;
    return std::make_unique<file>(std::move(f));
  }
};

Server& GetServer() {
  static Server server;
  return server;
}

void BM_UpdaterDownload(benchmark::State& state) {
  Server& s = GetServer();
  bench_system sys;
  const std::u16string module = platform::from_native_path(s.prefix + "/module.exe");
  // The fake system's versions map is keyed by the module's path.
  sys.versions[s.prefix + "/module.exe"] = u"1.0.0.0";
  qv::updater::tupdlib engine(sys);
  if (!engine.init(u"P", u"N", module, u"http://127.0.0.1/")) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  const std::u16string url = platform::utf8_to_utf16(s.web->url("/pkg.bin"));
  const std::u16string file = platform::from_native_path(s.prefix + "/ours.bin");
  for (auto _ : state) {
    // A failed download marks the run as errored, but the loop still finishes its iterations.
    if (!engine.download(url, file, false)) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void BM_CurlCommandLine(benchmark::State& state) {
  Server& s = GetServer();
  const std::string command = "curl -s -f -o '" + s.prefix + "/curl.bin' '" + s.web->url("/pkg.bin") + "'";
  for (auto _ : state) {
    // -f makes curl exit nonzero on an HTTP error, and a nonzero result from std::system skips the
    // run.
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

// Real time is needed because curl works in a child process, which the benchmark thread's CPU time
// would not show. Three iterations keep the 256 MiB transfers few.
BENCHMARK(BM_UpdaterDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The names carry the suffixes the library adds for Iterations(3) and UseRealTime().
  return qv_bench::run_with_ratios(
      argc, argv,
      {{"BM_UpdaterDownload/iterations:3/real_time", "BM_CurlCommandLine/iterations:3/real_time", 0.8}});
}
