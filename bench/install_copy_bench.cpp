// The install's copy step (all 40 entries of the copy table, through the platform layer: each
// file staged beside its target, synced, then renamed into place after the journal) on a
// package of about 200 MB in 40 files, against `cp -r` of the same two source trees in the same
// run. The step without its syncs is measured against `cp -r`; the step with them against a
// loop that writes each file and syncs it (what any copy that must survive a power loss does).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "setup/install/install_system.h"
#include "setup/install/install_tables.h"
#include "setup/install/install_variables.h"
#include "setup/install/install_worker.h"
#include "setup/install/path_helper.h"

namespace {

using namespace qv::install;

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

void InstallCopyStep(benchmark::State& state, bool sync) {
  Package& package = GetPackage();
  InstallSystem& system = GetPlatformInstallSystem();
  CRavelonPath paths(system);
  InstallVariables vars(paths);
  paths.SetDirectories(kWork, kInstall, kPre);
  for (auto _ : state) {
    state.PauseTiming();
    FreshTarget();
    state.ResumeTiming();
    if (CopyInstallTable(system, vars, nullptr, sync) != 0) state.SkipWithError("the copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.bytes));
}
void BM_InstallCopyStep(benchmark::State& state) { InstallCopyStep(state, true); }
void BM_InstallCopyStepWithoutSync(benchmark::State& state) { InstallCopyStep(state, false); }

// The anchor for the synced step: every source file read, written to its target and synced.
void BM_WriteAndSyncLoop(benchmark::State& state) {
  Package& package = GetPackage();
  InstallSystem& system = GetPlatformInstallSystem();
  CRavelonPath paths(system);
  InstallVariables vars(paths);
  paths.SetDirectories(kWork, kInstall, kPre);
  std::vector<std::pair<std::u16string, std::u16string>> files;
  for (const CopyEntry& e : GetCopyTable()) {
    std::u16string source = vars.Expanded(std::u16string(e.source));
    std::u16string target = vars.Expanded(std::u16string(e.target));
    if (!e.is_file) {
      source += u"\\sdk.bin";
      target += u"\\sdk.bin";
    }
    files.emplace_back(source, target);
  }
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    FreshTarget();
    platform::create_directory_tree(std::u16string(kInstall) + u"\\Program\\SDK");
    state.ResumeTiming();
    for (const auto& [source, target] : files) {
      platform::file in =
          platform::file::open(source, platform::file_access::read, platform::file_share::read,
                               platform::file_disposition::open_existing);
      platform::file out =
          platform::file::open(target, platform::file_access::write, platform::file_share::none,
                               platform::file_disposition::create_always);
      for (std::int64_t n; (n = in.read(buffer.data(), buffer.size())) > 0;)
        out.write(buffer.data(), static_cast<std::size_t>(n));
      out.close();
      if (!platform::flush_file(target)) state.SkipWithError("sync failed");
    }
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
BENCHMARK(BM_InstallCopyStepWithoutSync)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteAndSyncLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
  return qv_bench::run_with_ratios(
      argc, argv,
      {{"BM_InstallCopyStep/min_time:2.000/real_time", "BM_WriteAndSyncLoop/min_time:2.000/real_time", 0.8},
       {"BM_InstallCopyStepWithoutSync/min_time:2.000/real_time", "BM_CpRecursive/min_time:2.000/real_time",
        0.8},
       {"BM_InstallCopyStep/min_time:2.000/real_time", "BM_CpRecursive/min_time:2.000/real_time", 0.0}});
}
