// The settings record and the peer id: bencoding a machine record both ways, the scrambler's
// throughput, and one full peer id computation against a store file in a fresh prefix (file
// reads and the temporary-file-and-rename write included).
#include <benchmark/benchmark.h>

#include <string>

#include "common/peerid/adapter_address.h"
#include "common/peerid/peer_id.h"
#include "common/record/bencoding.h"
#include "common/record/scrambler.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace {

// A fixed dictionary of three string fields, so every iteration encodes the same record.
bencoding::var machine_record() {
  bencoding::var d;
  d["serial"] = bencoding::var("WD-WCC4N1234567");
  d["mac"] = bencoding::var("00E04C681234");
  d["hash"] = bencoding::var("A1Z");
  return d;
}

void BM_EncodeRecord(benchmark::State& state) {
  const bencoding::var rec = machine_record();
  for (auto _ : state) benchmark::DoNotOptimize(bencoding::encode(rec));
}
BENCHMARK(BM_EncodeRecord);

void BM_DecodeRecord(benchmark::State& state) {
  // Encoded once outside the loop. Each iteration decodes into a fresh var.
  const std::string text = bencoding::encode(machine_record());
  for (auto _ : state) {
    bencoding::var v;
    benchmark::DoNotOptimize(bencoding::decode(text, v));
  }
}
BENCHMARK(BM_DecodeRecord);

void BM_Scramble(benchmark::State& state) {
  std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    // Seed and counter are passed by pointer and reset every iteration, so each pass starts from
    // the same state.
    std::uint32_t s = qv::record_scramble_seed, c = 0;
    qv::scramble(reinterpret_cast<unsigned char*>(data.data()), data.size(), &s, &c);
    // Tells the optimizer the buffer scrambled in place may be read, so the work is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// A 64-byte run and a 65536-byte run, for small-input and bulk throughput.
BENCHMARK(BM_Scramble)->Arg(64)->Arg(1 << 16);

void BM_ComputePeerId(benchmark::State& state) {
  const std::string root = platform::make_fresh_prefix("record_bench");
  platform::fixed_machine machine;
  // One adapter with a six-byte address, plus a fixed serial below, so the machine inputs never
  // vary.
  machine.adapter_list = {{"eth0", "e1000e adapter eth0", {0x00, 0xE0, 0x4C, 0x68, 0x12, 0x34}}};
  machine.serial_text = "S1Z2";
  qv::peerid::context ctx;
  ctx.machine = &machine;
  ctx.files.common = platform::utf8_to_utf16(root + "/pub_store.dat");
  ctx.files.module = platform::utf8_to_utf16(root + "/module_store.dat");
  ctx.files.legacy = platform::utf8_to_utf16(root + "/legacy_store.dat");
  ctx.filters = qv::peerid::builtin_filters();
  // The random source always returns 37, keeping every computation on identical inputs.
  ctx.random = [] { return 37u; };
  // The store files persist between iterations, so later iterations run against whatever earlier
  // ones left behind.
  for (auto _ : state) benchmark::DoNotOptimize(qv::peerid::compute_peer_id(ctx));
  platform::remove_tree(root);
}
BENCHMARK(BM_ComputePeerId);

}  // namespace

// The standard benchmark main; this file prints no ratio table.
BENCHMARK_MAIN();
