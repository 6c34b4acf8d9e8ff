#include "platform/internal/message_chunks.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::detail {
namespace {

queued_message numbered(std::size_t n) {
  queued_message m;
  m.msg.wp = n;
  return m;
}

std::vector<wparam> read_all(message_batch& batch) {
  std::vector<wparam> out;
  while (!batch.empty()) {
    out.push_back(batch.front().msg.wp);
    batch.pop_front();
  }
  return out;
}

std::vector<wparam> sequence(std::size_t from, std::size_t count) {
  std::vector<wparam> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(from + i);
  return v;
}

// Batch sizes around the chunk boundaries: every message once, in order, and the storage is
// reused from one batch to the next.
TEST(MessageChunks, BatchesOfEverySizeComeOutInOrder) {
  constexpr std::size_t cap = message_chunk::capacity;
  message_chunks posted;
  message_batch batch;
  std::size_t next = 0;
  for (std::size_t size : {std::size_t{1}, cap - 1, cap, cap + 1, 3 * cap + 7, std::size_t{0}, 50 * cap}) {
    for (std::size_t i = 0; i < size; ++i) posted.append(numbered(next + i));
    batch.trim_read(message_chunks::max_spare);
    EXPECT_EQ(posted.take_all(batch), size);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(read_all(batch), sequence(next, size)) << "batch of " << size;
    next += size;
  }
}

// What a batch has not read yet is still there to answer (a thread ending with senders waiting).
TEST(MessageChunks, ForEachSeesOnlyWhatIsLeft) {
  message_chunks posted;
  message_batch batch;
  const std::size_t total = message_chunk::capacity + 5;
  for (std::size_t i = 0; i < total; ++i) posted.append(numbered(i));
  posted.take_all(batch);
  for (std::size_t i = 0; i < message_chunk::capacity + 2; ++i) batch.pop_front();
  std::vector<wparam> left;
  batch.for_each([&](const queued_message& m) { left.push_back(m.msg.wp); });
  EXPECT_EQ(left, sequence(message_chunk::capacity + 2, 3));

  posted.append(numbered(7));
  posted.append(numbered(8));
  std::vector<wparam> queued;
  posted.for_each([&](const queued_message& m) { queued.push_back(m.msg.wp); });
  EXPECT_EQ(queued, (std::vector<wparam>{7, 8}));

  batch.clear();
  posted.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(posted.take_all(batch), 0u);
}

}  // namespace
}  // namespace platform::detail
