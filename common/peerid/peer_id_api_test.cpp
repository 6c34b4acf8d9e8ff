// The process-wide request: result codes, buffer handling and the cache. One test, because the
// first request fixes the id for the whole process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <new>

#include "common/peerid/machine_tag.h"
#include "common/peerid/peer_id.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace qv::peerid {
namespace {

// A machine whose adapter query throws (a failing allocation, say).
class throwing_machine : public platform::fixed_machine {
 public:
  bool adapters(std::vector<platform::network_adapter>&) override { throw std::bad_alloc(); }
};

TEST(PeerIdApi, ResultCodesBuffersAndCache) {
  qv_test::test_prefix prefix;
  platform::fixed_machine machine;
  machine.adapter_list = {{"eth0", "e1000e adapter eth0", {0x00, 0xE0, 0x4C, 0x68, 0x12, 0x34}}};
  machine.serial_text = "S1Z2";
  platform::set_machine(&machine);
  const std::string expected = "00E04C681234" + tag_from_serial("1S2Z") + "1";

  // A computation that throws is reported, and nothing is cached.
  throwing_machine broken;
  platform::set_machine(&broken);
  char early[16];
  int early_len = 16;
  EXPECT_EQ(get_peer_id(early, &early_len), result_exception);
  EXPECT_EQ(get_peer_id_for_product(early, &early_len, 1), result_exception);
  EXPECT_EQ(early_len, 16);
  platform::set_machine(&machine);

  // The first requests arrive together; one computation serves them all.
  std::string seen[4];
  {
    std::vector<platform::thread> threads;
    for (auto& s : seen) {
      threads.emplace_back([&s] {
        char buf[16];
        int len = 16;
        if (get_peer_id(buf, &len) == result_ok) s.assign(buf, static_cast<std::size_t>(len));
      });
    }
  }
  for (const auto& s : seen) EXPECT_EQ(s, expected);
  EXPECT_TRUE(
      std::filesystem::exists(prefix.path("drive_c/ProgramData/Ravelon Network/DownloadLib/pub_store.dat")));

  char buf[33];
  int len = 15;
  EXPECT_EQ(get_peer_id(nullptr, &len), result_missing_argument);
  EXPECT_EQ(get_peer_id(buf, nullptr), result_missing_argument);
  EXPECT_EQ(get_peer_id_for_product(nullptr, &len, 1), result_missing_argument);
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(get_peer_id(buf, &len), result_buffer_too_small);
  EXPECT_EQ(len, 15);  // unchanged
  EXPECT_EQ(buf[0], '#');
  len = -1;
  EXPECT_EQ(get_peer_id(buf, &len), result_buffer_too_small);

  len = 16;
  EXPECT_EQ(get_peer_id(buf, &len), result_ok);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(std::string(buf, 16), expected);
  EXPECT_EQ(buf[16], '#');  // no terminator
  len = 32;
  EXPECT_EQ(get_peer_id(buf, &len), result_ok);
  EXPECT_EQ(len, 16);

  const struct {
    std::uint32_t flag;
    char c;
  } products[] = {{0, '1'}, {1, '2'}, {6, '4'}, {0x40, '9'}, {0x800000, 'Q'}};
  for (const auto& p : products) {
    len = 16;
    EXPECT_EQ(get_peer_id_for_product(buf, &len, p.flag), result_ok);
    EXPECT_EQ(std::string(buf, 15), expected.substr(0, 15));
    EXPECT_EQ(buf[15], p.c) << p.flag;
  }

  // Cached: a changed machine does not change the id within the process.
  machine.adapter_list.clear();
  machine.serial_text = "OTHER";
  len = 16;
  EXPECT_EQ(get_peer_id(buf, &len), result_ok);
  EXPECT_EQ(std::string(buf, 16), expected);
  platform::set_machine(nullptr);
}

}  // namespace
}  // namespace qv::peerid
