/*
 * Checks three things about the last-error layer. The value is per thread, each listed errno maps
 * to the expected Windows and Winsock numbers (one errno can give unrelated numbers in the two
 * tables), and set_last_error_from_errno both stores and returns the file-side number. It also
 * checks that known system messages end in "\r\n" while an unknown code gives empty text.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/text.h"

namespace platform {
namespace {

TEST(LastError, IsPerThread) {
  set_last_error(183);
  std::uint32_t other = 1;
  std::thread([&] { other = get_last_error(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(get_last_error(), 183u);
}

TEST(ErrnoMapping, Table) {
  struct row {
    int err;
    std::uint32_t win, wsa;
  };
  const row rows[] = {
      {ENOENT, 2, 11001},       {EACCES, 5, 10013},       {EEXIST, 183, 10048}, {EAGAIN, 170, 10035},
      {ECONNREFUSED, 1, 10061}, {ETIMEDOUT, 1460, 10060}, {ENOSPC, 112, 10055},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(win_error_from_errno(r.err), r.win) << r.err;
    EXPECT_EQ(wsa_error_from_errno(r.err), r.wsa) << r.err;
  }
  EXPECT_EQ(set_last_error_from_errno(ENOTDIR), 3u);
  EXPECT_EQ(get_last_error(), 3u);
}

TEST(SystemMessages, WindowsTextsEndWithCrLf) {
  EXPECT_EQ(utf16_to_utf8(system_message_text(2)), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(utf16_to_utf8(system_message_text(10061)),
            "No connection could be made because the target machine actively refused it.\r\n");
  EXPECT_TRUE(system_message_text(4242424).empty());
}

}  // namespace
}  // namespace platform
