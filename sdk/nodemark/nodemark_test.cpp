// nodemark.dll as its users see it: loaded by name, one C export.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/peerid/peer_id.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace {

using get_peer_id_fn = int (*)(char*, int*);

TEST(Nodemark, ExportsGetPeerIdThatAgreesWithTheCommonCode) {
  qv_test::test_prefix prefix;
  const std::string path = qv_test::out_dir() + "/nodemark.dll";
  platform::module_handle lib = platform::load_library(platform::utf8_to_utf16(path));
  ASSERT_NE(lib, nullptr) << platform::last_library_error();
  auto fn = reinterpret_cast<get_peer_id_fn>(platform::get_proc_address(lib, "get_peer_id"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(platform::get_proc_address(lib, "get_peer_id_for_product"), nullptr);  // only the one export

  char buf[32];
  std::memset(buf, '#', sizeof buf);
  int len = 15;
  EXPECT_EQ(fn(buf, &len), -4);
  EXPECT_EQ(fn(nullptr, &len), -11);
  len = 32;  // as the utility class calls it
  ASSERT_EQ(fn(buf, &len), 0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(buf[16], '#');
  const std::string id(buf, 16);
  EXPECT_EQ(id.back(), '1');
  EXPECT_TRUE(
      std::filesystem::exists(prefix.path("drive_c/ProgramData/Ravelon Network/DownloadLib/pub_store.dat")));

  // This process, on the same (real) machine and prefix, finds the library's record and agrees.
  EXPECT_EQ(qv::peerid::compute_peer_id(qv::peerid::default_context()), id);
  EXPECT_TRUE(platform::free_library(lib));
}

}  // namespace
