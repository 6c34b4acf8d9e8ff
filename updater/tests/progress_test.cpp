// Progress datagrams of the download routine, received on 127.0.0.1:29022.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/prefix.h"
#include "tests/support/no_proxy.h"
#include "tests/support/socket_sync.h"
#include "tests/support/test_prefix.h"
#include "tests/support/test_web_server.h"
#include "updater/tests/fake_system.h"
#include "updater/tupdlib.h"

namespace qv::updater {
namespace {

using testing::fake_system;
using testing::n;
using testing::w;

// Reads the first four bytes as a little-endian 32-bit value, the order send_progress packs them
// in: bytes 0A 10 00 00 give 0x100A = 4106. Callers pass only four-byte strings.
std::int32_t as_int(const std::string& d) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_test::clear_proxy_environment();
    www_ = prefix_.path("www");
    platform::make_folders(www_);
    // The .shtml location turns on server-side includes, which the test for a missing total relies
    // on to get a response with no Content-Length.
    server_ = std::make_unique<platform::test_web_server>(
        www_, "location ~ \\.shtml$ { default_type text/html; ssi on; }\n");
    ASSERT_TRUE(server_->running()) << server_->error_log();
    ASSERT_TRUE(listener_.valid()) << "port 29022 is taken";
    qv_test::write_file(prefix_.path("drive_c/m.exe"), "m");
    sys_.versions[n(u"C:\\m.exe")] = u"1.0.0.0";
    // init needs a file version for the module, so the file and its fake version are put in place
    // first; without them init returns false.
    ASSERT_TRUE(engine_.init(u"P", u"N", u"C:\\m.exe", u"http://127.0.0.1/"));
  }

  // Every datagram that arrives until none came for a while.
  std::vector<std::int32_t> received() {
    std::vector<std::int32_t> out;
    // The loop ends at the first wait that yields nothing; a datagram that is not four bytes fails
    // the test and is left out of the result.
    while (auto d = listener_.receive(300)) {
      EXPECT_EQ(d->size(), 4u);
      if (d->size() == 4) out.push_back(as_int(*d));
    }
    return out;
  }

  qv_test::test_prefix prefix_;
  std::string www_;
  std::unique_ptr<platform::test_web_server> server_;
  platform::sync_datagram_receiver listener_{progress_port};
  fake_system sys_;
  tupdlib engine_{sys_};
};

TEST_F(ProgressTest, TotalThenOneDatagramPerChunk) {
  struct row {
    std::size_t size;
    std::vector<std::int32_t> expected;
  };
  // After the total, each non-empty read sends its own size: 4106 bytes give 4096 then 10, and an
  // empty body sends the total 0 alone.
  const row rows[] = {
      {3 * 4096, {12288, 4096, 4096, 4096}},  // k × 4096 bytes: k chunks, then the empty read
      {4096 + 10, {4106, 4096, 10}},
      {0, {0}},
  };
  for (const auto& r : rows) {
    qv_test::write_file(www_ + "/p.bin", std::string(r.size, 'x'));
    const std::u16string file = u"C:\\out.bin";
    ASSERT_TRUE(engine_.download(w(server_->url("/p.bin")), file, true));
    EXPECT_EQ(received(), r.expected) << r.size;
    EXPECT_EQ(qv_test::read_file(n(file)).size(), r.size);
  }
}

TEST_F(ProgressTest, WithoutContentLengthTheTotalIsZero) {
  qv_test::write_file(www_ + "/s.shtml", std::string(5000, 'y'));
  ASSERT_TRUE(engine_.download(w(server_->url("/s.shtml")), u"C:\\out.bin", true));
  auto got = received();
  ASSERT_FALSE(got.empty());
  // With no length header the total datagram is 0; chunk sizes depend on how the body arrives, so
  // only their sum is checked.
  EXPECT_EQ(got[0], 0);
  std::int32_t sum = 0;
  for (std::size_t i = 1; i < got.size(); ++i) sum += got[i];
  EXPECT_EQ(sum, 5000);
}

TEST_F(ProgressTest, NoDatagramsWithProgressOffAndNoFileOnFailure) {
  qv_test::write_file(www_ + "/p.bin", std::string(100, 'x'));
  ASSERT_TRUE(engine_.download(w(server_->url("/p.bin")), u"C:\\a.bin", false));
  EXPECT_TRUE(received().empty());
  // A missing file gives a status other than 200, so download reads nothing and deletes the file
  // it had created.
  EXPECT_FALSE(engine_.download(w(server_->url("/missing.bin")), u"C:\\b.bin", true));
  EXPECT_FALSE(sys_.file_exists(u"C:\\b.bin"));
  EXPECT_TRUE(received().empty());  // a failed status sends nothing
}

}  // namespace
}  // namespace qv::updater
