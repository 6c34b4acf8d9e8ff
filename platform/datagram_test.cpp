/*
 * Tests two small services. One is a datagram_socket sending several datagrams to a local receiver
 * through a single open socket. The other is the debug trace, which appends output_debug_string
 * text to the file named by QV_DEBUG_TRACE only while that variable is set.
 */
#include "platform/datagram.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/debug_trace.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "tests/support/socket_sync.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(DatagramSocket, SendsSeveralDatagramsFromOneSocket) {
  sync_datagram_receiver receiver;
  ASSERT_TRUE(receiver.valid());
  datagram_socket s;
  // Before open() a send fails with notsock.
  EXPECT_FALSE(s.send_to(inet_addr("127.0.0.1"), receiver.port(), "x", 1));
  EXPECT_EQ(get_last_error(), wsa_error::notsock);
  ASSERT_TRUE(s.open());
  for (std::uint32_t v : {12288u, 4096u, 1u}) {
    // Each value is packed low byte first, and the receiver must see the same bytes in the order
    // they were sent.
    unsigned char le[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                           static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    ASSERT_TRUE(s.send_to(inet_addr("127.0.0.1"), receiver.port(), le, 4));
  }
  for (const char* expected : {"\x00\x30\x00\x00", "\x00\x10\x00\x00", "\x01\x00\x00\x00"}) {
    auto got = receiver.receive(5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::string(expected, 4));
  }
}

TEST(DebugTrace, WrittenOnlyWhenEnabled) {
  qv_test::test_prefix prefix;
  ::unsetenv("QV_DEBUG_TRACE");
  EXPECT_FALSE(debug_trace_enabled());
  output_debug_string("dropped\n");
  const std::string file = prefix.path("trace.log");
  ::setenv("QV_DEBUG_TRACE", file.c_str(), 1);
  EXPECT_TRUE(debug_trace_enabled());
  output_debug_string("one\n");
  output_debug_string("two\n");
  ::unsetenv("QV_DEBUG_TRACE");
  // Only the text written while the variable was set reaches the file, so "dropped" is absent.
  EXPECT_EQ(qv_test::read_file(file), "one\ntwo\n");
}

}  // namespace
}  // namespace platform
