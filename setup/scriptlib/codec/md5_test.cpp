/*
 * Tests the MD5 code three ways. Fixed input and digest pairs go through `md5` and `md5_hex`.
 * Inputs cut into uneven pieces are checked against the one-shot result at lengths around the
 * padding boundaries. A million bytes are fed as a thousand equal chunks.
 */
#include "setup/scriptlib/codec/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::crypto::md5;
using qv::crypto::md5_context;
using qv::crypto::md5_hex;

// One input text with its expected digest in lower-case hexadecimal.
struct md5_case {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const md5_case rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Suite) {
  // The streamed text names the failing input when a digest differs.
  for (const auto& c : rfc1321_suite) EXPECT_EQ(md5_hex(md5(c.input)), c.digest) << '"' << c.input << '"';
}

TEST(Md5, PiecewiseUpdatesMatchOneShot) {
  // Lengths around the 56- and 64-byte padding boundaries, fed in uneven pieces.
  std::string data;
  // Because 7 is odd, i * 7 + 3 runs through all 256 byte values every 256 steps, including bytes
  // above 0x7f.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7 + 3));
  // Lengths 55 and 119 leave one padding byte before the length, 56 and 120 force an extra block,
  // and 64 and 128 end exactly on a block.
  for (std::size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    const std::string part = data.substr(0, length);
    for (std::size_t piece : {1u, 3u, 17u, 64u, 100u}) {
      md5_context ctx;
      // The last piece can be shorter, since substr stops at the end of the text.
      for (std::size_t at = 0; at < part.size(); at += piece)
        ctx.update(std::string_view(part).substr(at, piece));
      EXPECT_EQ(md5_hex(ctx.finish()), md5_hex(md5(part))) << length << " in pieces of " << piece;
    }
  }
}

// Each 1000-byte chunk leaves 1000 % 64 = 40 bytes over, so every call after the first also goes
// through the buffered partial-block path.
TEST(Md5, MillionAs) {
  md5_context ctx;
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) ctx.update(chunk);
  EXPECT_EQ(md5_hex(ctx.finish()), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
