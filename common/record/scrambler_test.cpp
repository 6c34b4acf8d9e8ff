/*
 * Pins the cipher to known output for the record seed and for a worked key, and checks that
 * decoding undoes encoding for random data fed in random pieces. The expected bytes are fixed test
 * vectors, so a change to the multiplier, increment, byte sum or key handling changes them.
 */
#include "common/record/scrambler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qv {
namespace {

std::vector<unsigned char> bytes(std::initializer_list<int> v) {
  std::vector<unsigned char> out;
  for (int b : v) out.push_back(static_cast<unsigned char>(b));
  return out;
}

TEST(Scrambler, RecordSeedKnownOutput) {
  struct row {
    std::string plain;
    std::vector<unsigned char> scrambled;
  } rows[] = {
      {"abc", bytes({0xD4, 0x66, 0x7B})},
      {"d4:hash3:ABCe",
       bytes({0xD7, 0x3B, 0x03, 0x55, 0x64, 0x21, 0x8C, 0xF8, 0x48, 0x0B, 0xAB, 0x15, 0x56})},
  };
  for (const auto& r : rows) {
    std::vector<unsigned char> data(r.plain.begin(), r.plain.end());
    // Both directions start from the same seed with counter 0; after the full buffer the counter
    // equals the byte count.
    std::uint32_t state = record_scramble_seed, counter = 0;
    scramble(data.data(), data.size(), &state, &counter);
    EXPECT_EQ(data, r.scrambled) << r.plain;
    EXPECT_EQ(counter, r.plain.size());
    state = record_scramble_seed;
    counter = 0;
    unscramble(data.data(), data.size(), &state, &counter);
    EXPECT_EQ(std::string(data.begin(), data.end()), r.plain);
  }
  // The state after "abc" continues the stream.
  std::vector<unsigned char> abc = {'a', 'b', 'c'};
  std::uint32_t state = record_scramble_seed, counter = 0;
  scramble(abc.data(), abc.size(), &state, &counter);
  // The final state is pinned as well, because a caller can carry it into the next scramble call
  // to continue the stream.
  EXPECT_EQ(state, 0xDD1304A8u);
}

TEST(Scrambler, EncoderPassesTheKeyThenScramblesFromCounterFour) {
  // Key 01 02 03 04: state 0x04030201 (byte sum 10), so x = 0x10 becomes 0x1A; the state then
  // moves to 0xA0AD0DB9 (byte sum 531 = 0x13 mod 256), so y = 0x20 becomes 0x33.
  std::vector<unsigned char> data = bytes({1, 2, 3, 4, 0x10, 0x20});
  stream_fuzzy_encoder enc;
  enc.feed(data.data(), data.size());
  EXPECT_EQ(data, bytes({1, 2, 3, 4, 0x1A, 0x33}));

  // Fed one byte at a time the result is the same.
  std::vector<unsigned char> split = bytes({1, 2, 3, 4, 0x10, 0x20});
  stream_fuzzy_encoder enc2;
  // Feeding one byte at a time crosses the key boundary and stores the state after each call, so
  // equality shows that the state survives the round trip through key_ exactly.
  for (auto& b : split) enc2.feed(&b, 1);
  EXPECT_EQ(split, data);

  stream_fuzzy_decoder dec;
  dec.feed(data.data(), data.size());
  EXPECT_EQ(data, bytes({1, 2, 3, 4, 0x10, 0x20}));
}

TEST(Scrambler, DecodeOfEncodeIsIdentityForRandomBuffersAndSplits) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 500; ++round) {
    std::string original(rng() % 300, '\0');
    for (auto& c : original) c = static_cast<char>(rng());
    std::string data = original;
    stream_fuzzy_encoder enc;
    stream_fuzzy_decoder dec;
    // Encode in random pieces, decode in other random pieces.
    for (std::size_t at = 0; at < data.size();) {
      // rng() % 17 can be zero, so empty feeds are exercised; the decode loop uses pieces of at
      // least one byte, so the two splits differ.
      std::size_t n = std::min<std::size_t>(data.size() - at, rng() % 17);
      enc.feed(reinterpret_cast<unsigned char*>(data.data()) + at, n);
      at += n;
    }
    // Only the first four bytes are checked here: they form the key and pass unchanged.
    if (data.size() > 8) {
      EXPECT_EQ(data.substr(0, 4), original.substr(0, 4));
    }
    for (std::size_t at = 0; at < data.size();) {
      std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % 9);
      dec.feed(reinterpret_cast<unsigned char*>(data.data()) + at, n);
      at += n;
    }
    ASSERT_EQ(data, original) << "round " << round;

    // Direct calls from the same random state: after the round trip both sides must reach the same
    // state and counter, since each advances with the plain byte.
    std::uint32_t s1 = static_cast<std::uint32_t>(rng()), s2 = s1, c1 = 0, c2 = 0;
    std::string again = original;
    scramble(reinterpret_cast<unsigned char*>(again.data()), again.size(), &s1, &c1);
    unscramble(reinterpret_cast<unsigned char*>(again.data()), again.size(), &s2, &c2);
    ASSERT_EQ(again, original);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(c1, c2);
  }
}

}  // namespace
}  // namespace qv
