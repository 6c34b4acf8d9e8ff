/*
 * Tests the AES class and its wire helpers with GoogleTest. The parameterised tests run once for
 * each engine the processor offers: they check known-answer vectors and that a long bulk run
 * equals block-by-block results. A plain test compares the two engines on pseudo-random data when
 * both exist. The wire tests trace exact output lengths, the padding bytes, and each case where
 * encryption or decryption returns nullopt.
 */
#include "setup/scriptlib/codec/aes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::crypto::aes;

// Each pair of hex digits becomes one byte. An odd last digit is dropped, and std::stoi throws on
// a pair that is not hex.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Produces lowercase output, so results compare directly with the lowercase vector strings.
std::string to_hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

struct vector_case {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 Appendix C and NIST SP 800-38A F.1 (ECB, four blocks each).
const vector_case known_answers[] = {
    {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS-197 C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.1.1", "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f244"
     "5df4f9b17ad2b417be66c3710",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785"
     "e27e8ad3f8223207104725dd4"},
    {"SP 800-38A F.1.3", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f244"
     "5df4f9b17ad2b417be66c3710",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41b"
     "a738d6c72fb16691603c18e0e"},
    {"SP 800-38A F.1.5", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f244"
     "5df4f9b17ad2b417be66c3710",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7"
     "a39f9f3ff067d8d8f9e24ecc7"},
};

// The table engine is always tested. The instruction engine is added only where aesni_available()
// is true, so a processor without it runs a single instance.
std::vector<aes::engine> engines() {
  std::vector<aes::engine> e{aes::engine::table};
  if (aes::aesni_available()) e.push_back(aes::engine::aesni);
  return e;
}

const char* engine_name(aes::engine e) { return e == aes::engine::table ? "table" : "aesni"; }

class AesEngine : public ::testing::TestWithParam<aes::engine> {};

TEST_P(AesEngine, KnownAnswers) {
  for (const auto& c : known_answers) {
    const std::string key = from_hex(c.key), plain = from_hex(c.plain), cipher = from_hex(c.cipher);
    aes codec;
    // The call is asserted so that a refused engine cannot quietly fall back to testing the
    // default one.
    ASSERT_TRUE(codec.use_engine(GetParam()));
    ASSERT_TRUE(
        codec.set_key(reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<int>(key.size() * 8)));
    // The round count follows key length: a 16-byte key gives 16 / 4 + 6 = 10.
    EXPECT_EQ(codec.rounds(), static_cast<int>(key.size() / 4 + 6));
    std::string out(plain.size(), '\0');
    // The multi-block vectors go through in one call, so the bulk paths are checked too, not just
    // single blocks.
    codec.encrypt_blocks(reinterpret_cast<const std::uint8_t*>(plain.data()),
                         reinterpret_cast<std::uint8_t*>(out.data()), plain.size() / 16);
    EXPECT_EQ(to_hex(out), c.cipher) << c.name;
    std::string back(cipher.size(), '\0');
    codec.decrypt_blocks(reinterpret_cast<const std::uint8_t*>(cipher.data()),
                         reinterpret_cast<std::uint8_t*>(back.data()), cipher.size() / 16);
    EXPECT_EQ(to_hex(back), c.plain) << c.name;
  }
}

// Runs long enough to go through the eight-block path and the single-block tail of both engines.
TEST_P(AesEngine, ManyBlocksMatchBlockByBlock) {
  const std::string key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  aes codec;
  ASSERT_TRUE(codec.use_engine(GetParam()));
  ASSERT_TRUE(codec.set_key(reinterpret_cast<const std::uint8_t*>(key.data()), 256));
  // 19 blocks: the instruction engine runs its eight-block loop twice and then three single
  // blocks; the table engine runs nine pairs and then one single block.
  std::string data(16 * 19, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  std::string bulk(data.size(), '\0');
  auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  codec.encrypt_blocks(in, reinterpret_cast<std::uint8_t*>(bulk.data()), 19);
  for (std::size_t b = 0; b < 19; ++b) {
    std::uint8_t one[16];
    // Each block encrypted alone takes the one-block path and must equal the matching slice of the
    // bulk call.
    codec.encrypt_blocks(in + 16 * b, one, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(one), 16), bulk.substr(16 * b, 16)) << "block " << b;
  }
  std::string back(bulk);
  // Decryption runs in place, with in and out as the same buffer.
  codec.decrypt_blocks(reinterpret_cast<const std::uint8_t*>(back.data()),
                       reinterpret_cast<std::uint8_t*>(back.data()), 19);
  EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(Engines, AesEngine, ::testing::ValuesIn(engines()),
                         [](const auto& test) { return std::string(engine_name(test.param)); });

TEST(Aes, EnginesAgreeOnRandomData) {
  if (!aes::aesni_available()) GTEST_SKIP() << "no AES instructions on this processor";
  std::uint32_t seed = 12345;
  // A fixed seed keeps the multiply-add sequence the same on every run; each byte is taken from
  // bit 16 upward of the state.
  auto next = [&] { return static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16); };
  for (int bits : {128, 192, 256}) {
    std::uint8_t key[32];
    // All 32 bytes are filled, though set_key reads only the first bits/8 of them.
    for (auto& k : key) k = next();
    std::string data(16 * 37, '\0');
    for (auto& c : data) c = static_cast<char>(next());
    aes t, n;
    t.use_engine(aes::engine::table);
    ASSERT_TRUE(n.use_engine(aes::engine::aesni));
    t.set_key(key, bits);
    n.set_key(key, bits);
    std::string a(data.size(), '\0'), b(data.size(), '\0');
    auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    t.encrypt_blocks(in, reinterpret_cast<std::uint8_t*>(a.data()), 37);
    n.encrypt_blocks(in, reinterpret_cast<std::uint8_t*>(b.data()), 37);
    EXPECT_EQ(a, b) << bits;
    // Decryption runs on the random input itself. Any 16 bytes decrypt to something, and only
    // agreement between the two engines is checked.
    t.decrypt_blocks(in, reinterpret_cast<std::uint8_t*>(a.data()), 37);
    n.decrypt_blocks(in, reinterpret_cast<std::uint8_t*>(b.data()), 37);
    EXPECT_EQ(a, b) << bits;
  }
}

TEST(Aes, InvalidBitCountsLeaveNoKey) {
  const std::uint8_t key[32] = {1, 2, 3};
  for (int bits : {0, 64, 127, 129, 160, 255, 512, -128}) {
    aes codec;
    // A valid key is set first, so the expectation shows that a bad call clears an existing key
    // rather than just finding none.
    codec.set_key(key, 128);
    EXPECT_FALSE(codec.set_key(key, bits)) << bits;
    EXPECT_FALSE(codec.has_key()) << bits;
  }
}

struct wire_case {
  std::size_t length;
  std::size_t header;
  std::size_t expected;  // 0 = refused
};

TEST(AesWire, EncryptLengthsAndRefusals) {
  // Worked lengths: {20, 4} has a 16-byte body, which gets a full pad block, giving 4 + 32 = 36.
  // {21, 4} has a 17-byte body padded with 15 to 32, also 36. {100, 99} pads a one-byte body to
  // 16, giving 115. Any case with header >= length is refused.
  const wire_case cases[] = {
      {16, 0, 32}, {0, 0, 0},   {4, 4, 0},   {4, 5, 0},  {1, 0, 16},     {15, 0, 16},
      {17, 0, 32}, {20, 4, 36}, {21, 4, 36}, {5, 4, 20}, {100, 99, 115},
  };
  const std::uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  aes codec;
  codec.set_key(key, 128);
  for (const auto& c : cases) {
    std::string data(c.length, 'x');
    // Cycling letters replace the 'x' fill, so a shifted or swapped byte changes the data and
    // shows up.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    const auto enc = qv::crypto::aes_encrypt_with_header(codec, data, c.header);
    if (c.expected == 0) {
      EXPECT_FALSE(enc.has_value()) << c.length << "/" << c.header;
      continue;
    }
    ASSERT_TRUE(enc.has_value()) << c.length << "/" << c.header;
    EXPECT_EQ(enc->size(), c.expected) << c.length << "/" << c.header;
    // The header bytes travel unencrypted and must come out unchanged.
    EXPECT_EQ(enc->substr(0, c.header), data.substr(0, c.header));
    const auto dec = qv::crypto::aes_decrypt_with_header(codec, *enc, c.header);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(*dec, data);
  }
}

TEST(AesWire, PaddingIsPkcs7) {
  const std::uint8_t key[16] = {};
  aes codec;
  codec.set_key(key, 128);
  // The values cover a 15-byte pad (n 1), a 1-byte pad (n 15), a whole pad block (n 16), and a
  // 1-byte pad after a second block (n 31).
  for (std::size_t n : {1u, 15u, 16u, 31u}) {
    const std::string data = "H" + std::string(n, 'q');
    const auto enc = qv::crypto::aes_encrypt_with_header(codec, data, 1);
    ASSERT_TRUE(enc.has_value());
    // The raw blocks are decrypted directly, because the wire decrypt would strip the padding this
    // test needs to see.
    std::string plain(enc->substr(1));
    codec.decrypt_blocks(reinterpret_cast<const std::uint8_t*>(plain.data()),
                         reinterpret_cast<std::uint8_t*>(plain.data()), plain.size() / 16);
    const std::size_t pad = 16 - n % 16;
    EXPECT_EQ(plain, std::string(n, 'q') + std::string(pad, static_cast<char>(pad))) << n;
  }
}

TEST(AesWire, DecryptRefusals) {
  const std::uint8_t key[16] = {1};
  aes codec;
  codec.set_key(key, 128);
  // 17 bytes is not a whole number of blocks, a header of 16 on 16 bytes leaves no body, and an
  // empty string fails header >= length.
  EXPECT_FALSE(qv::crypto::aes_decrypt_with_header(codec, std::string(17, 'a'), 0));
  EXPECT_FALSE(qv::crypto::aes_decrypt_with_header(codec, std::string(16, 'a'), 16));
  EXPECT_FALSE(qv::crypto::aes_decrypt_with_header(codec, "", 0));
  // A last byte outside 1..16 after decryption: encrypt such a block ourselves.
  for (int last : {0, 17, 200}) {
    std::uint8_t block[16] = {};
    block[15] = static_cast<std::uint8_t>(last);
    // Encrypting a block whose last byte is 0, 17 or 200 means decryption recovers that byte,
    // which lies outside 1 to 16.
    codec.encrypt_blocks(block, block, 1);
    EXPECT_FALSE(
        qv::crypto::aes_decrypt_with_header(codec, std::string(reinterpret_cast<char*>(block), 16), 0))
        << last;
  }
  // The other pad bytes are not compared.
  std::uint8_t block[16] = {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13};
  // Decryption reads 13 from the last byte and strips 13 of the 16 bytes, leaving "abc".
  codec.encrypt_blocks(block, block, 1);
  const auto dec =
      qv::crypto::aes_decrypt_with_header(codec, std::string(reinterpret_cast<char*>(block), 16), 0);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(*dec, "abc");
}

TEST(AesWire, NoKeyRefuses) {
  // A default-constructed object has rounds 0, so both helpers refuse before touching the
  // schedule.
  aes codec;
  EXPECT_FALSE(qv::crypto::aes_encrypt_with_header(codec, "hello", 0));
  EXPECT_FALSE(qv::crypto::aes_decrypt_with_header(codec, std::string(16, 'a'), 0));
}

}  // namespace
