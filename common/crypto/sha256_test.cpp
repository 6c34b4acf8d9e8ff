/*
 * Checks sha256_hex against fixed pairs of input and expected digest; one row hashes a million
 * 'a's, so it spans many blocks. It then checks that feeding the same bytes as two updates, cut
 * anywhere, gives the one-shot digest. Finally it covers the file digest, including a missing
 * file, and the hex-text check.
 */
#include "common/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::crypto {
namespace {

TEST(Sha256, KnownVectors) {
  const std::pair<std::string, const char*> rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, expected] : rows) {
    // The input length is printed on failure, since some inputs are too long to show.
    EXPECT_EQ(sha256_hex(input), expected) << input.size();
  }
}

TEST(Sha256, SplitFeedingGivesTheSameDigest) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7));
  // Lengths around the 64-byte block. 55 is the longest message whose padding and length field
  // still fit in one block, 56 needs a second, and 119 and 120 repeat that edge one block later.
  for (std::size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    std::string whole = sha256_hex(std::string_view(data).substr(0, len));
    // Cuts at 0, 1, half and the end, so one update is sometimes empty and buffered bytes must
    // carry across calls.
    for (std::size_t cut : {std::size_t{0}, std::min<std::size_t>(1, len), len / 2, len}) {
      sha256 h;
      h.update(std::string_view(data).substr(0, cut));
      h.update(std::string_view(data).substr(cut, len - cut));
      EXPECT_EQ(to_hex(h.finish()), whole) << len << "/" << cut;
    }
  }
}

TEST(Sha256, FileDigestAndHexCheck) {
  qv_test::test_prefix prefix;
  qv_test::write_file(prefix.path("f.bin"), "abc");
  EXPECT_EQ(sha256_file_hex(platform::utf8_to_utf16(prefix.path("f.bin"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(sha256_file_hex(platform::utf8_to_utf16(prefix.path("missing.bin"))).has_value());
  // Upper-case digits are accepted, while 63 digits, or a non-hex 'g', are not.
  EXPECT_TRUE(is_sha256_hex(u"BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_FALSE(is_sha256_hex(u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a"));
  EXPECT_FALSE(is_sha256_hex(u"ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

}  // namespace
}  // namespace qv::crypto
