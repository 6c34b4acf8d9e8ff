// The install's copy step (all 40 entries of the copy table, through the platform layer) on a
// package of about 200 MB in 40 files, against `cp -r` of the same two source trees in the same
// run. The ratio ours / cp is printed after the table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/ratio_reporter.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "setup/install/install_system.h"
#include "setup/install/install_tables.h"
#include "setup/install/install_variables.h"
#include "setup/install/install_worker.h"
#include "setup/install/path_helper.h"

namespace {

constexpr std::size_t kFileBytes = 5 * 1024 * 1024;  // 40 files → 200 MiB
constexpr char16_t kWork[] = u"C:\\bench_work";
constexpr char16_t kPre[] = u"C:\\bench_work\\-preInstall";
constexpr char16_t kInstall[] = u"C:\\bench_install";

struct Package {
  std::string prefix;
  std::uint64_t bytes = 0;
  Package() {
    prefix = platform::make_fresh_prefix("install_copy_bench");
    std::string block(kFileBytes, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 7);
    for (const CopyEntry& e : GetCopyTable()) {
      std::u16string src(e.source);
      ReplaceAll(src, u"${QVWork}", kWork);
      ReplaceAll(src, u"${QVPreInstall}", kPre);
      if (!e.is_file) src += u"\\sdk.bin";
      platform::create_directory_tree(platform::path_folder(src));
      platform::file f = platform::file::open(src, platform::file_access::write, platform::file_share::none,
                                              platform::file_disposition::create_always);
      f.write(block.data(), block.size());
      bytes += block.size();
    }
  }
  ~Package() { platform::remove_tree(prefix); }
};

Package& GetPackage() {
  static Package package;
  return package;
}

void FreshTarget() {
  platform::remove_directory_tree(kInstall);
  for (const char16_t* sub : {u"\\Program", u"\\QVBexmere\\xar"}) {
    platform::create_directory_tree(std::u16string(kInstall) + sub);
  }
}

void BM_InstallCopyStep(benchmark::State& state) {
  Package& package = GetPackage();
  InstallSystem& system = GetPlatformInstallSystem();
  CRavelonPath paths(system);
  InstallVariables vars(paths);
  paths.SetDirectories(kWork, kInstall, kPre);
  for (auto _ : state) {
    state.PauseTiming();
    FreshTarget();
    state.ResumeTiming();
    if (CopyInstallTable(system, vars, nullptr) != 0) state.SkipWithError("a source is missing");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.bytes));
}

// `cp -r` of both source trees of the copy table into the install folder.
std::string CpCommand() {
  const std::string work = platform::to_native_path(std::u16string(kWork) + u"\\Program");
  const std::string pre = platform::to_native_path(kPre);
  const std::string target = platform::to_native_path(kInstall);
  return "cp -r '" + work + "' '" + pre + "' '" + target + "/'";
}

void BM_CpRecursive(benchmark::State& state) {
  Package& package = GetPackage();
  const std::string command = CpCommand();
  for (auto _ : state) {
    state.PauseTiming();
    FreshTarget();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.bytes));
}

}  // namespace

BENCHMARK(BM_CpRecursive)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InstallCopyStep)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  // The package is written and each way of copying runs once before anything is timed, so
  // that neither side pays for the write-back of freshly written data.
  GetPackage();
  {
    InstallSystem& system = GetPlatformInstallSystem();
    CRavelonPath paths(system);
    InstallVariables vars(paths);
    paths.SetDirectories(kWork, kInstall, kPre);
    FreshTarget();
    CopyInstallTable(system, vars, nullptr);
    FreshTarget();
    if (std::system(CpCommand().c_str()) != 0) return 1;
  }
  return qv_bench::run_with_ratios(argc, argv,
                                   {{"BM_InstallCopyStep/min_time:2.000/real_time", "BM_CpRecursive/min_time:2.000/real_time", 0.8}});
}
