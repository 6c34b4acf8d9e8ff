/*
 * Checks that a large buffer gives writable memory of exactly the size asked, at sizes around 1
 * MiB, that moving hands over the same block and leaves the source empty, and that an impossible
 * size gives an invalid, empty buffer.
 */
#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

// Sizes on both sides of the point where blocks stop coming from the heap.
class LargeBufferSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LargeBufferSizes, GivesWritableMemoryOfTheSizeAsked) {
  const std::size_t size = GetParam();
  platform::large_buffer b = platform::large_buffer::allocate(size);
  ASSERT_TRUE(b.valid());
  EXPECT_EQ(b.size(), size);
  if (size > 0) {
    std::memset(b.data(), 0x5A, size);
    EXPECT_EQ(b.data()[0], 0x5A);
    EXPECT_EQ(b.data()[size - 1], 0x5A);
  }
}

// 0, 1, one byte under 1 MiB, 1 MiB exactly, and 3 MiB plus 17.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeBufferSizes,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, (std::size_t{1} << 20) - 1,
                                           std::size_t{1} << 20, (std::size_t{3} << 20) + 17));

TEST(LargeBuffer, MovesOwnership) {
  platform::large_buffer a = platform::large_buffer::allocate(std::size_t{2} << 20);
  ASSERT_TRUE(a.valid());
  char* const block = a.data();
  block[5] = 'q';
  platform::large_buffer b = std::move(a);
  EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(a.size(), 0u);
  ASSERT_EQ(b.data(), block);
  EXPECT_EQ(b.data()[5], 'q');
  platform::large_buffer c = platform::large_buffer::allocate(16);
  // The 16-byte block is released when the 2 MiB one moves in.
  c = std::move(b);  // the small block goes, the large one moves in
  EXPECT_EQ(c.data(), block);
  EXPECT_EQ(c.size(), std::size_t{2} << 20);
}

TEST(LargeBuffer, RefusesASizeNoMemoryCanHold) {
  // Close to the largest size_t, so no memory can hold it.
  platform::large_buffer b = platform::large_buffer::allocate(~std::size_t{0} - 4096);
  EXPECT_FALSE(b.valid());
  EXPECT_EQ(b.size(), 0u);
}

}  // namespace
