// The installer stub's unpacking: a setup of about 24 MiB in 12 files made once per compression
// level, then extracted whole per iteration (bytes per second of unpacked data). And reading a
// packed UI file through the virtual file system in the 16 KiB blocks callers use, against the
// same bytes from disk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QVFSIO.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "sdk/stub/archive_7z.h"
#include "sdk/stub/builder.h"
#include "sdk/stub/payload.h"
#include "sdk/vfs/pack/xar_pack.h"

namespace {

// 12 files of 2 MiB each give the fixture's 25165824 bytes, the unpacked size every extraction
// iteration reports.
constexpr std::size_t kFileBytes = 2 * 1024 * 1024;
constexpr int kFiles = 12;

// Built once by fixture(), and removed with its whole folder at process exit. The setups made for
// each level stay in root and are reused between benchmarks.
struct Fixture {
  std::string root;
  std::uint64_t bytes = 0;
  Fixture() {
    root = platform::make_fresh_prefix("stub_bench");
    // Half compressible text, half noise, like a mix of scripts and binaries.
    std::uint32_t seed = 7;
    for (int f = 0; f < kFiles; ++f) {
      std::string data(kFileBytes, '\0');
      for (std::size_t i = 0; i < data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Odd-numbered files are generator noise and even ones are letters cycling through 23, so
        // half of the payload compresses well.
        data[i] = (f % 2) ? static_cast<char>(seed >> 24) : static_cast<char>('a' + (i * 7 + f) % 23);
      }
      // Files 0 to 3 go under payload/Xar, the folder the read benchmarks use, and files 4 to 11
      // go under payload/Program.
      const std::string name =
          root + "/payload/" + (f < 4 ? "Xar/p" : "Program/p") + std::to_string(f) + ".bin";
      std::filesystem::create_directories(std::filesystem::path(name).parent_path());
      std::ofstream(name, std::ios::binary) << data;
      bytes += data.size();
    }
    // A 64 KiB file of 's' bytes serves as the stub the setup is built on.
    std::ofstream(root + "/stub.bin", std::ios::binary) << std::string(65536, 's');
  }
  ~Fixture() { platform::remove_tree(root); }
  std::string setup(int level) {
    const std::string out = root + "/setup_" + std::to_string(level) + ".exe";
    // The setup for a level is made only once. Its error text is not checked, so a failed build
    // shows up as locate_payload finding nothing.
    if (!std::filesystem::exists(out)) {
      std::string error;
      stub::make_setup(root + "/stub.bin", root + "/payload", out, error, level);
    }
    return out;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ExtractSetup(benchmark::State& state) {
  const std::string setup = fixture().setup(static_cast<int>(state.range(0)));
  const auto where = stub::locate_payload(setup);
  if (!where) {
    state.SkipWithError("no payload");
    return;
  }
  const std::string dest = fixture().root + "/work";
  for (auto _ : state) {
    // Clearing dest inside the loop makes every extraction write into an empty folder. The removal
    // is timed along with it.
    platform::remove_tree(dest);
    std::string error;
    auto reader = stub::payload_reader::open(setup, *where, error);
    // Both phases must succeed, and the reader's error text becomes the skip message.
    if (!reader || reader->extract_first_phase(dest, error) != stub::payload_reader::status::ok ||
        reader->extract_rest(dest, error) != stub::payload_reader::status::ok) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}
BENCHMARK(BM_ExtractSetup)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void read_whole(const std::u16string& path, benchmark::State& state) {
  std::vector<char> block(16384);
  QVFS_FILE f = QVFS_OpenFile(path.c_str(), u"rb");
  if (!f) {
    state.SkipWithError("cannot open");
    return;
  }
  // Stops at end of file, or at the first read that returns nothing or fails, so a stuck read
  // cannot loop forever.
  while (!QVFS_IsEOF(f)) {
    if (QVFS_ReadFile(f, block.data(), block.size()) <= 0) break;
  }
  QVFS_CloseFile(f);
}

void BM_ReadPackedFile(benchmark::State& state) {
  const std::string folder = fixture().root + "/packed";
  const std::string xar = folder + ".xar";
  // Packs payload/Xar once, then mounts that archive at the folder path, so dir + "/p1.bin"
  // resolves inside it.
  if (!std::filesystem::exists(xar)) vfs::pack_folder_to_xar(fixture().root + "/payload/Xar", xar);
  QVFS_Init();
  const std::u16string dir = platform::utf8_to_utf16(folder);
  QVFS_MountDir(dir.c_str(), (u"xar@file://" + dir + u".xar$").c_str(), 0, 0);
  // p1.bin is a 2 MiB noise file from payload/Xar. BM_ReadDiskFile reads the same file straight
  // from disk.
  for (auto _ : state) read_whole(dir + u"/p1.bin", state);
  // The virtual file system is set up and torn down around the loop only, not per read.
  QVFS_Uninit();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ReadPackedFile)->Unit(benchmark::kMicrosecond);

void BM_ReadDiskFile(benchmark::State& state) {
  const std::u16string path = platform::utf8_to_utf16(fixture().root + "/payload/Xar/p1.bin");
  for (auto _ : state) read_whole(path, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ReadDiskFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
