/*
 * Checks base64_encode and base64_decode against the RFC 4648 vectors, binary round trips, the
 * texts the decoder must refuse, unpadded tails and is_base64_char.
 */
#include "setup/scriptlib/codec/base64.h"

#include <gtest/gtest.h>

namespace {

using qv::crypto::base64_decode;
using qv::crypto::base64_encode;

struct b64_case {
  const char* plain;
  const char* encoded;
};

// RFC 4648 section 10.
const b64_case rfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& c : rfc4648) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded) << c.plain;
    const auto back = base64_decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(*back, c.plain);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Suffix lengths 0, 37, 74, 111, 148, 185 and 222 leave remainders 0, 1, 2, 0, 1, 2, 0 modulo 3,
  // so the eight-byte loop, the three-byte loop and both padded tails are all reached.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(all.size() - n);
    const std::string enc = base64_encode(part);
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(enc.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64_decode(enc), part);
  }
  // Bytes FB FF split into 62, 63 and 60 (two zero bits added), pinning the last two alphabet
  // entries '+' and '/'.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodeRefusals) {
  // "Z===" loses only two '=' and then fails on the third; "Zg==Zg==" fails because its first
  // quantum holds '='.
  const char* bad[] = {"Zg=", "Z", "Zm9vY", "Zm9v!mFy", "Zm 9v", "Z===", "=Zm9", "Zg==Zg==", "Zm\n9v"};
  for (const char* text : bad) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(Base64, UnpaddedTailsDecode) {
  EXPECT_EQ(base64_decode("Zg"), "f");
  EXPECT_EQ(base64_decode("Zm8"), "fo");
}

TEST(Base64, IsBase64Char) {
  for (int c = -1; c < 300; ++c) {
    const bool expected =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    EXPECT_EQ(qv::crypto::is_base64_char(c), expected) << c;
  }
  EXPECT_FALSE(qv::crypto::is_base64_char('='));
}

}  // namespace
