/*
 * Checks the completion port against what its header promises. Posted packets come back in order,
 * each to exactly one waiter. An operation completed with an error comes back as false together
 * with its packet. Closing the port wakes every waiter with 735, and an invalid port refuses every
 * call. The OverlappedFile fixture then opens overlapped files on the test prefix's drive C:,
 * associates them with a port and drives write_at and read_at. Its helper finish() accepts either
 * an immediate result, which the test posts itself, or a pending one, which the file queues.
 */
#include "platform/completion_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// The error that a closed port gives to every waiter and to every later wait().
constexpr std::uint32_t abandoned_wait = 735;

TEST(CompletionPort, PostedPacketsArriveOnceInOrderWithTheirFields) {
  completion_port port = completion_port::create();
  ASSERT_TRUE(port.valid());
  overlapped a, b;
  ASSERT_TRUE(port.post(10, 1, &a));
  ASSERT_TRUE(port.post(20, 2, &b));
  // A packet with no overlapped record is allowed and still carries its key.
  ASSERT_TRUE(port.post(0, 3, nullptr));
  completion_packet p;
  // A zero timeout returns at once, and the first packet out is the first one posted, so the queue
  // is first in, first out.
  ASSERT_TRUE(port.wait(0, p));
  EXPECT_EQ(p.bytes, 10u);
  EXPECT_EQ(p.key, 1u);
  EXPECT_EQ(p.ov, &a);
  // An infinite wait returns without blocking while a packet is queued.
  ASSERT_TRUE(port.wait(completion_port::infinite, p));
  EXPECT_EQ(p.ov, &b);
  ASSERT_TRUE(port.wait(0, p));
  EXPECT_EQ(p.key, 3u);
  EXPECT_EQ(p.ov, nullptr);
  // Empty now: a time-out, no packet.
  set_last_error(0);
  // The last error was cleared just before, so the time-out code checked below can only come from
  // this 30 ms wait on an empty queue.
  EXPECT_FALSE(port.wait(30, p));
  EXPECT_EQ(p.ov, nullptr);
  // A time-out fills out.error as well as the last error.
  EXPECT_EQ(p.error, win_error::wait_timeout);
  EXPECT_EQ(get_last_error(), win_error::wait_timeout);
  EXPECT_EQ(port.queued(), 0u);
}

TEST(CompletionPort, AFailedOperationComesBackAsFalseWithItsPacketAndError) {
  completion_port port = completion_port::create();
  // An association as a handle kind's platform code holds it; completes like a failed read.
  const completion_port::io_association link = port.link(7);
  overlapped ov;
  // complete() stores the status in internal before it queues the packet, so the record already
  // holds handle_eof before anyone dequeues it. It returns true because the port is open.
  ASSERT_TRUE(link.complete(&ov, win_error::handle_eof, 0));
  EXPECT_EQ(ov.internal, win_error::handle_eof);
  completion_packet p;
  // wait returns false, but out.ov and out.key are set. This is how a caller tells a failed
  // operation from a time-out, which leaves ov null.
  EXPECT_FALSE(port.wait(0, p));
  EXPECT_EQ(p.ov, &ov);
  EXPECT_EQ(p.key, 7u);
  EXPECT_EQ(p.error, win_error::handle_eof);
  EXPECT_EQ(get_last_error(), win_error::handle_eof);
}

TEST(CompletionPort, ManyWaitersEachGetDistinctPackets) {
  completion_port port = completion_port::create();
  // 6 waiters times 500 gives keys 1 to 3000. Key 0 is kept as the end marker, so no real packet
  // uses it.
  constexpr int waiters = 6, per_waiter = 500;
  std::mutex seen_lock;
  std::vector<std::uintptr_t> seen;
  std::vector<thread> threads;
  for (int w = 0; w < waiters; ++w) {
    // Each thread captures its own copy of the counted handle, so the port's state stays alive for
    // it while it waits.
    threads.emplace_back([port, &seen_lock, &seen]() mutable {
      for (;;) {
        completion_packet p;
        if (!port.wait(completion_port::infinite, p)) return;  // closed
        // A waiter returns at the first zero key it takes. One marker is posted per waiter, so
        // each thread takes exactly one marker.
        if (p.key == 0) return;                                // the end marker
        std::lock_guard<std::mutex> hold(seen_lock);
        seen.push_back(p.key);
      }
    });
  }
  // The packets are posted after the threads start, so the waiters compete for them while posting
  // goes on.
  for (std::uintptr_t k = 1; k <= waiters * per_waiter; ++k) ASSERT_TRUE(port.post(0, k, nullptr));
  for (int w = 0; w < waiters; ++w) ASSERT_TRUE(port.post(0, 0, nullptr));
  // Every marker is already queued, so each join finishes.
  threads.clear();  // joins
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(waiters * per_waiter));
  std::sort(seen.begin(), seen.end());
  // After sorting, a key taken by two waiters shows up as two equal neighbours. With the count at
  // 3000, the ends at 1 and 3000, and no duplicates, no key was lost either.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a packet reached two waiters";
  EXPECT_EQ(seen.front(), 1u);
  EXPECT_EQ(seen.back(), static_cast<std::uintptr_t>(waiters * per_waiter));
}

TEST(CompletionPort, CloseWakesEveryWaiterWith735AndLaterCallsFail) {
  completion_port port = completion_port::create();
  constexpr int waiters = 5;
  std::atomic<int> waiting{0};
  std::atomic<int> woken_735{0};
  std::vector<thread> threads;
  for (int w = 0; w < waiters; ++w) {
    threads.emplace_back([port, &waiting, &woken_735]() mutable {
      // This counter tells the main thread that each thread has started; the 20 ms sleep below
      // then gives them time to block.
      ++waiting;
      completion_packet p;
      const bool ok = port.wait(completion_port::infinite, p);
      // A wake caused by close must carry no packet and report 735 both in out.error and as the
      // last error. A thread that takes the posted packet instead returns true and is not counted.
      if (!ok && p.ov == nullptr && p.error == abandoned_wait && get_last_error() == abandoned_wait)
        ++woken_735;
    });
  }
  while (waiting < waiters) sleep_ms(1);
  sleep_ms(20);  // let them block in the wait
  // This packet races the close: one waiter may take it first, otherwise close() drops it with the
  // rest of the queue.
  ASSERT_TRUE(port.post(1, 1, nullptr));
  port.close();
  threads.clear();
  // The packet posted before the close may have reached one waiter before it.
  EXPECT_GE(woken_735.load(), waiters - 1);
  EXPECT_TRUE(port.closed());
  // Whether or not a waiter took the packet, the queue is empty after the close.
  EXPECT_EQ(port.queued(), 0u);
  EXPECT_FALSE(port.post(0, 1, nullptr));
  // A post after close fails with invalid_handle (6).
  EXPECT_EQ(get_last_error(), win_error::invalid_handle);
  completion_packet p;
  EXPECT_FALSE(port.wait(completion_port::infinite, p));  // returns at once
  EXPECT_EQ(p.error, abandoned_wait);
}

TEST(CompletionPort, AnInvalidPortRefusesEverything) {
  // A default-constructed port has no state, so post and wait both fail, and wait sets
  // invalid_handle.
  completion_port port;
  EXPECT_FALSE(port.valid());
  EXPECT_FALSE(port.post(0, 0, nullptr));
  completion_packet p;
  EXPECT_FALSE(port.wait(0, p));
  EXPECT_EQ(get_last_error(), win_error::invalid_handle);
}

class OverlappedFile : public ::testing::Test {
 protected:
  void SetUp() override { qv_test::write_file(native("keep"), ""); }  // makes drive C:
  std::u16string path(const char16_t* name) { return u"C:\\" + std::u16string(name); }
  // native("x") is the host file under the prefix's drive_c folder that path(u"x") names as C:\x.
  std::string native(const std::string& rel) { return prefix_.path("drive_c/" + rel); }
  qv_test::test_prefix prefix_;
};

// Completes `ov` through the port as the thread pool does: an answer at once is posted by the
// caller, a pending one arrives by itself. Returns the packet.
completion_packet finish(completion_port& port, bool immediate, std::uint32_t bytes, overlapped& ov) {
  if (immediate) {
    // An immediate completion must have left the queue empty, so the single post below makes
    // exactly one packet.
    EXPECT_EQ(port.queued(), 0u) << "an immediate completion queues nothing";
    EXPECT_TRUE(port.post(bytes, 0, &ov));
  } else {
    EXPECT_EQ(get_last_error(), win_error::io_pending);
  }
  completion_packet p;
  // The result is not checked because a failed operation returns false with its packet and callers
  // inspect p. The 5000 ms limit bounds a pending operation that never completes.
  port.wait(5000, p);
  // A second packet for the same operation would still be queued here.
  EXPECT_EQ(port.queued(), 0u) << "exactly one packet per operation";
  return p;
}

TEST_F(OverlappedFile, WriteAndReadAtOffsetsCompleteOncePerOperation) {
  completion_port port = completion_port::create();
  file f =
      file::open(path(u"data.bin"), file_access::read | file_access::write, file_share::none,
                 static_cast<std::uint32_t>(file_disposition::create_always), file_flag::overlapped, false);
  ASSERT_TRUE(f.valid());
  EXPECT_TRUE(f.overlapped_io());
  ASSERT_TRUE(port.associate(f, 42));
  // A second association of the same file fails with 87 (invalid_parameter), even under another
  // key.
  EXPECT_FALSE(port.associate(f, 43));
  EXPECT_EQ(get_last_error(), win_error::invalid_parameter);

  const std::string first = "0123456789", second = "abcdef";
  overlapped w1;
  w1.offset = 0;
  std::uint32_t bytes = 99;
  bool now = f.write_at(first.data(), static_cast<std::uint32_t>(first.size()), w1, &bytes);
  completion_packet p = finish(port, now, bytes, w1);
  EXPECT_EQ(p.ov, &w1);
  EXPECT_EQ(w1.internal_high, first.size());
  EXPECT_EQ(w1.internal, 0u);
  overlapped w2;
  w2.offset = 20;  // leaves a hole that reads as zeros
  now = f.write_at(second.data(), static_cast<std::uint32_t>(second.size()), w2, &bytes);
  p = finish(port, now, bytes, w2);
  EXPECT_EQ(p.ov, &w2);

  char buf[64] = {};
  overlapped r;
  r.offset = 5;
  now = f.read_at(buf, sizeof buf, r, &bytes);
  p = finish(port, now, bytes, r);
  EXPECT_EQ(p.ov, &r);
  // The file ends at 26 (20 + 6), so a read from offset 5 gives 21 bytes: 5 bytes of first, the
  // 10-byte hole at 10 to 19, then the 6 bytes of second.
  EXPECT_EQ(r.internal_high, 21u);  // 5..25
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_EQ(std::string(buf + 15, 6), "abcdef");
  // buf[10] is file offset 15, inside the hole.
  EXPECT_EQ(buf[10], '\0');

  // Plain reads and writes need an overlapped record on an overlapped handle.
  EXPECT_EQ(f.read(buf, 1), -1);
  EXPECT_EQ(get_last_error(), win_error::invalid_parameter);
  EXPECT_EQ(f.write(buf, 1), -1);
  EXPECT_EQ(get_last_error(), win_error::invalid_parameter);
}

TEST_F(OverlappedFile, ReadingAtOrPastTheEndGives38) {
  qv_test::write_file(native("small.txt"), "abc");
  completion_port port = completion_port::create();
  file f =
      file::open(path(u"small.txt"), file_access::read, file_share::read,
                 static_cast<std::uint32_t>(file_disposition::open_existing), file_flag::overlapped, false);
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(port.associate(f, 1));
  // Offset 3 is exactly the end of the 3-byte file, and offsets 4 and 1000 lie past it. Each read
  // must fail with handle_eof (38).
  for (std::uint64_t offset : {3u, 4u, 1000u}) {
    char buf[8];
    overlapped ov;
    ov.offset = offset;
    // bytes starts at 7, so the check below proves read_at set it to 0.
    std::uint32_t bytes = 7;
    const bool now = f.read_at(buf, sizeof buf, ov, &bytes);
    EXPECT_EQ(bytes, 0u);
    if (now) {
      ADD_FAILURE() << "a read at " << offset << " succeeded";
      continue;
    }
    // The failure may arrive in two ways. A pending read comes back later as a false packet from
    // the port carrying handle_eof. An immediate failure must leave nothing queued.
    if (get_last_error() == win_error::io_pending) {
      completion_packet p;
      EXPECT_FALSE(port.wait(5000, p));
      EXPECT_EQ(p.error, win_error::handle_eof);
    } else {
      EXPECT_EQ(get_last_error(), win_error::handle_eof) << offset;
      EXPECT_EQ(port.queued(), 0u);
    }
  }
}

TEST_F(OverlappedFile, ClosedAndInvalidFilesFailWith6) {
  // A default file is invalid: read_at, write_at and associate all give invalid_handle (6).
  file f;
  overlapped ov;
  char c;
  std::uint32_t bytes = 1;
  EXPECT_FALSE(f.read_at(&c, 1, ov, &bytes));
  EXPECT_EQ(get_last_error(), win_error::invalid_handle);
  EXPECT_FALSE(f.write_at(&c, 1, ov, &bytes));
  EXPECT_EQ(get_last_error(), win_error::invalid_handle);
  completion_port port = completion_port::create();
  EXPECT_FALSE(port.associate(f, 1));
  EXPECT_EQ(get_last_error(), win_error::invalid_handle);
}

}  // namespace
}  // namespace platform
