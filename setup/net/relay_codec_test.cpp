/*
 * Checks the relay codec against an independent reference encoder and decoder (the `wire`
 * helpers). The tests cover the permutation table, the outer header bytes and length,
 * byte-for-byte equality of encoded requests, decoding of both header sizes, round trips through
 * encode and decode, the inflate bound at 16 MiB and the failure code for each malformed answer.
 * `make_header`, `pattern` and `encode` build the inputs. A failing compression is injected
 * through `set_compress_function` and restored afterwards.
 */
#include "setup/net/relay_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/support/relay_wire.h"

namespace {

using namespace qv::relay;
namespace wire = qv_test::relay_wire;

std::string make_header(std::size_t size, bool compressed, bool long_mark = false) {
  std::string h(size, '\0');
  // The filler bytes differ from one position to the next, so a misplaced or reordered copy
  // changes the result.
  for (std::size_t i = 0; i < size; ++i) h[i] = static_cast<char>(0x30 + i * 7);
  if (long_mark) wire::set_le32(h, 0, 61);
  // The value only needs to be non-zero for the codec to treat the body as compressed.
  wire::set_le16(h, 16, compressed ? 0x0101 : 0);
  return h;
}

std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    // A fixed linear congruential sequence, taking the top byte of each step. The same seed always
    // gives the same bytes, and the output barely compresses.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string encode(std::uint32_t r, const std::string& h, const std::string& b) {
  std::string out;
  // Preset to 99 so the check below proves `encode_request` wrote 0.
  std::uint32_t failure = 99;
  EXPECT_TRUE(encode_request(r, kKeyText, h, b, out, failure));
  EXPECT_EQ(failure, 0u);
  return out;
}

TEST(RelayCodec, KeyTextIsTheOneTheTestServerShares) {
  EXPECT_EQ(std::string(kKeyText), std::string(wire::kKeyText));
  EXPECT_EQ(std::string(kKeyText).size(), 16u);
}

TEST(RelayCodec, RandomNumberWrapsInUnsignedArithmetic) {
  EXPECT_EQ(random_number(0), 0u);
  EXPECT_EQ(random_number(1), 13u);
  // glibc's RAND_MAX times 13 does not fit a signed int.
  EXPECT_EQ(random_number(2147483647u), static_cast<std::uint32_t>(2147483647ull * 13ull % 4294967296ull));
}

TEST(RelayCodec, PermutationRowsAreTheLexicographicOrders) {
  const auto& t = permutation_table();
  EXPECT_EQ(t[0], (permutation{0, 1, 2, 3}));
  EXPECT_EQ(t[1], (permutation{0, 1, 3, 2}));
  EXPECT_EQ(t[2], (permutation{0, 2, 1, 3}));
  EXPECT_EQ(t[6], (permutation{1, 0, 2, 3}));
  EXPECT_EQ(t[23], (permutation{3, 2, 1, 0}));
  for (unsigned k = 0; k < 24; ++k) {
    const auto w = wire::permutation_row(k);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[k][i], w[i]) << "row " << k;
  }
  // Row 23 is {3,2,1,0}, so the four quarters come out in reverse order.
  const auto key = permuted_key("AAAABBBBCCCCDDDD", 23);
  EXPECT_EQ(std::string(key.begin(), key.end()), "DDDDCCCCBBBBAAAA");
  EXPECT_EQ(wire::permuted_key("AAAABBBBCCCCDDDD", 1), "AAAABBBBDDDDCCCC");
}

TEST(RelayCodec, OuterHeaderBytesAndTotalLength) {
  struct row {
    std::uint32_t r;
    unsigned expected_row;
  };
  // Rows are r mod 24. For 0xFFFFFFFF: 2^32 ≡ 16 (mod 24), so 2^32 - 1 gives 15. For
  // random_number(2147483647): the product wraps to 2^31 - 13, and 2^31 ≡ 8 (mod 24), so the row
  // is 8 - 13 + 24 = 19.
  const row rows[] = {{0, 0},   {13, 13},          {24, 0},
                      {47, 23}, {0xFFFFFFFFu, 15}, {random_number(2147483647u), 19}};
  const std::string h = make_header(20, false);
  const std::string b = "body";
  for (const row& c : rows) {
    SCOPED_TRACE(c.r);
    const unsigned expect = c.expected_row;
    const std::string m = encode(c.r, h, b);
    ASSERT_GE(m.size(), 29u);
    // Only the first and last bytes of the big-endian r are checked.
    EXPECT_EQ(static_cast<unsigned char>(m[0]), c.r >> 24);
    EXPECT_EQ(static_cast<unsigned char>(m[3]), c.r & 0xFF);
    EXPECT_EQ(m.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(m[8]), expect);
    EXPECT_EQ(m.substr(9, 16), kKeyText);
    const std::uint32_t total = (std::uint32_t{static_cast<unsigned char>(m[25])} << 24) |
                                (static_cast<unsigned char>(m[26]) << 16) |
                                (static_cast<unsigned char>(m[27]) << 8) | static_cast<unsigned char>(m[28]);
    EXPECT_EQ(total, m.size());
    // inner: 24 bytes -> 12 clear + 16 enciphered = 28; outer: padded to 32.
    EXPECT_EQ(m.size(), 29u + 32u);
  }
}

// The product's bytes equal those of the independent OpenSSL + zlib implementation.
TEST(RelayCodec, KnownAnswersAgainstIndependentImplementation) {
  struct row {
    const char* name;
    std::size_t h;
    std::size_t b;
    bool compressed;
  };
  const row rows[] = {
      {"shortest header, empty body", 18, 0, false},
      {"header 20, small body", 20, 5, false},
      {"inner exactly a block past the clear part", 20, 8, false},
      {"header 24, 4 KiB body", 24, 4096, false},
      {"compressed small", 20, 100, true},
      {"compressed empty body", 20, 0, true},
      {"compressed random 64 KiB (does not shrink)", 20, 65536, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    const std::string h = make_header(c.h, c.compressed);
    const std::string b = pattern(c.b, static_cast<unsigned>(c.h + c.b));
    // Three values of r, giving rows 0, 3 and 11, exercise different permutations of the key text.
    for (std::uint32_t r : {0u, 13u * 12345u, 0xFFFFFFF3u}) {
      const std::string ours = encode(r, h, b);
      const std::string theirs = wire::encode_outer(r, kKeyText, wire::encode_inner(h, b));
      EXPECT_EQ(ours, theirs) << "r=" << r;
    }
  }
}

TEST(RelayCodec, InnerLengthFieldIsEncipheredLengthLessTwelve) {
  const std::string h = make_header(20, false);
  // r = 26 gives row 2, which is why the payload is deciphered with `permuted_key(kKeyText, 2)`.
  const std::string m = encode(26, h, "0123456789");
  const auto inner = wire::aes_ecb_decrypt(wire::permuted_key(kKeyText, 2), std::string_view(m).substr(29));
  ASSERT_TRUE(inner);
  EXPECT_EQ(wire::le32(*inner, 8), inner->size() - 12);
  // The clear part keeps H's first 8 bytes, from which the receiver derives the inner key.
  EXPECT_EQ(inner->substr(0, 8), h.substr(0, 8));
}

TEST(RelayCodec, DecodesAnswersOfBothHeaderSizesCompressedOrNot) {
  struct row {
    const char* name;
    bool long_header;
    bool compressed;
    std::size_t body;
  };
  const row rows[] = {
      {"20 plain", false, false, 33},          {"24 plain", true, false, 33},
      {"20 zipped", false, true, 5000},        {"24 zipped", true, true, 70000},
      {"20 empty body", false, false, 0},      {"24 zipped empty", true, true, 0},
      {"20 long plain", false, false, 200000},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    const std::string header = make_header(c.long_header ? 24 : 20, c.compressed, c.long_header);
    // Half a run of 'x' and half pseudo-random bytes, so the compressed cases really shrink while
    // still exercising varied data.
    const std::string body = std::string(c.body / 2, 'x') + pattern(c.body - c.body / 2);
    const std::string m = wire::encode_outer(77, kKeyText, wire::encode_inner(header, body));
    relay_answer a;
    std::uint32_t failure = 99;
    ASSERT_TRUE(decode_answer(m, kKeyText, a, failure));
    EXPECT_EQ(failure, 0u);
    std::string expected = header;
    // The decoder rewrites offset 8 to header + body - 12, so the expected header gets the same
    // value.
    wire::set_le32(expected, 8, static_cast<std::uint32_t>(header.size() + body.size() - 12));
    EXPECT_EQ(a.header, expected);
    EXPECT_EQ(a.body, body);
  }
}

TEST(RelayCodec, EncodeThenDecodeGivesHeaderAndBodyBack) {
  for (bool compressed : {false, true}) {
    const std::string h = make_header(20, compressed);
    const std::string b = pattern(3000);
    relay_answer a;
    std::uint32_t failure = 99;
    ASSERT_TRUE(decode_answer(encode(5, h, b), kKeyText, a, failure));
    std::string expected = h;
    wire::set_le32(expected, 8, static_cast<std::uint32_t>(20 + b.size() - 12));
    EXPECT_EQ(a.header, expected);
    EXPECT_EQ(a.body, b);
  }
}

TEST(RelayCodec, InflateBoundsAtSixteenMebibytes) {
  struct row {
    std::size_t size;
    bool fits;
  };
  // The sizes straddle the 4096-byte starting capacity and the limit itself; one byte over the
  // limit must fail.
  const row rows[] = {{0, true},
                      {4095, true},
                      {4096, true},
                      {4097, true},
                      {kMaxInflatedBody - 1, true},
                      {kMaxInflatedBody, true},
                      {kMaxInflatedBody + 1, false}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.size);
    // Up to 1000 varied bytes followed by a run of 'q', so even the 16 MiB cases deflate to a
    // small stream.
    const std::string data = pattern(std::min<std::size_t>(c.size, 1000)) +
                             std::string(c.size - std::min<std::size_t>(c.size, 1000), 'q');
    std::string out;
    EXPECT_EQ(bounded_inflate(wire::deflate(data), kMaxInflatedBody, out), c.fits);
    if (c.fits) {
      EXPECT_TRUE(out == data);
    }
    // Through a whole answer: too large fails as an unzip failure.
    const std::string header = make_header(20, true);
    relay_answer a;
    std::uint32_t failure = 0;
    const bool ok = decode_answer(wire::encode_outer(1, kKeyText, wire::encode_inner(header, data)), kKeyText,
                                  a, failure);
    EXPECT_EQ(ok, c.fits);
    // The 0 preset makes a success that left `failure` untouched indistinguishable here; the 99
    // presets elsewhere cover that.
    EXPECT_EQ(failure, c.fits ? 0u : code::unzip_failed);
  }
}

TEST(RelayCodec, EveryDecodingFailureHasItsCode) {
  const std::string header = make_header(20, false);
  const std::string zheader = make_header(20, true);
  const std::string good_inner = wire::encode_inner(header, "hello relay");
  const std::string good = wire::encode_outer(48, kKeyText, good_inner);
  auto with_byte = [&](std::size_t at, char v) {
    std::string m = good;
    m[at] = v;
    return m;
  };
  auto with_total = [&](std::uint32_t total) {
    std::string m = good;
    // Writes the big-endian total length at offsets 25 to 28.
    for (int i = 0; i < 4; ++i) m[25 + i] = static_cast<char>(total >> (24 - 8 * i));
    return m;
  };
  // An inner message whose deciphered text is shorter than its header.
  std::string short_plain =
      header.substr(0, 12) + wire::aes_ecb_encrypt(wire::md5(header.substr(0, 8)), "1234567");
  // A 24-byte header announced (61) but only 20 bytes there.
  std::string mark = make_header(20, false, true);
  // The mark 61 asks for a 24-byte header, but only 20 plain bytes decipher.
  std::string short_long =
      mark.substr(0, 12) + wire::aes_ecb_encrypt(wire::md5(mark.substr(0, 8)), mark.substr(12));
  const std::string deflated = wire::deflate(pattern(50000));
  // Half of a deflate stream; inflate runs out of input before Z_STREAM_END.
  const std::string truncated_zip = wire::encode_outer(
      1, kKeyText,
      zheader.substr(0, 12) +
          wire::aes_ecb_encrypt(wire::md5(zheader.substr(0, 8)),
                                zheader.substr(12) + deflated.substr(0, deflated.size() / 2)));
  const std::string damaged_zip =
      wire::encode_outer(1, kKeyText,
                         zheader.substr(0, 12) + wire::aes_ecb_encrypt(wire::md5(zheader.substr(0, 8)),
                                                                       zheader.substr(12) + "not deflate"));
  struct row {
    const char* name;
    std::string message;
    std::uint32_t code;
  };
  const row rows[] = {
      {"empty", "", code::bad_format},
      {"outer header only", good.substr(0, 29), code::bad_format},
      {"shorter than its header", good.substr(0, 20), code::bad_format},
      {"cut short", good.substr(0, good.size() - 1), code::bad_format},
      {"one byte more", good + "x", code::bad_format},
      {"total length too small", with_total(static_cast<std::uint32_t>(good.size() - 16)), code::bad_format},
      {"total length below 29", with_total(10), code::bad_format},
      {"payload not whole blocks", with_total(static_cast<std::uint32_t>(good.size() + 5)) + "12345",
       code::bad_format},
      {"another key text", wire::encode_outer(48, "someOtherKeyText", good_inner), code::bad_format},
      {"key text byte changed", with_byte(12, 'X'), code::bad_format},
      {"permutation number 24", with_byte(8, 24), code::bad_format},
      {"permutation number 255", with_byte(8, static_cast<char>(255)), code::bad_format},
      {"bad padding", wire::encode_outer_bad_padding(48, kKeyText, good_inner), code::bad_format},
      {"inner of 12 bytes only", wire::encode_outer(3, kKeyText, good_inner.substr(0, 12)), code::bad_format},
      {"inner not whole blocks", wire::encode_outer(3, kKeyText, good_inner.substr(0, good_inner.size() - 3)),
       code::bad_format},
      {"inner bad padding", wire::encode_outer(3, kKeyText, good_inner.substr(0, 12) + std::string(16, '\0')),
       code::bad_format},
      {"deciphered text shorter than 20", wire::encode_outer(3, kKeyText, short_plain), code::bad_format},
      {"24-byte header announced, 20 there", wire::encode_outer(3, kKeyText, short_long), code::bad_format},
      {"beyond the answer bound", std::string(kMaxAnswerSize + 1, 'a'), code::bad_format},
      {"truncated deflate stream", truncated_zip, code::unzip_failed},
      {"damaged deflate stream", damaged_zip, code::unzip_failed},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    relay_answer a;
    std::uint32_t failure = 0;
    EXPECT_FALSE(decode_answer(c.message, kKeyText, a, failure));
    EXPECT_EQ(failure, c.code);
  }
  // The unmodified message decodes, so each failure above comes from its own change.
  relay_answer a;
  std::uint32_t failure = 99;
  EXPECT_TRUE(decode_answer(good, kKeyText, a, failure));
  EXPECT_EQ(a.body, "hello relay");
}

int failing_compress(unsigned char*, unsigned long*, const unsigned char*, unsigned long) {
  // Any result other than Z_OK makes `build_request` report zip_failed.
  return Z_MEM_ERROR;
}

// A compression that fails ends the request with "zip failed", and nothing half-built is left;
// without the compression flag the same bytes still encode.
TEST(RelayCodec, CompressionFailureGivesZipFailed) {
  std::string h(20, 'h');
  h[16] = 1;  // the 16-bit flag at offset 16: compressed
  h[17] = 0;
  // Preset to non-empty text to show that a failed encode clears `out`.
  std::string out = "stale";
  std::uint32_t failure = 99;
  const compress_function previous = set_compress_function(failing_compress);
  EXPECT_FALSE(encode_request(1, kKeyText, h, "body to compress", out, failure));
  EXPECT_EQ(failure, code::zip_failed);
  EXPECT_TRUE(out.empty());
  // Without the flag the body is copied, never compressed, so the failing function installed above
  // is not called.
  h[16] = 0;
  EXPECT_TRUE(encode_request(1, kKeyText, h, "body to compress", out, failure));
  EXPECT_EQ(failure, 0u);
  set_compress_function(previous);
  h[16] = 1;
  EXPECT_TRUE(encode_request(1, kKeyText, h, "body to compress", out, failure)) << "zlib's own is back";
}

TEST(RelayCodec, RequestThatCannotBeEncoded) {
  std::string out = "stale";
  std::uint32_t failure = 99;
  // H must reach the compression flag at offset 16.
  EXPECT_FALSE(encode_request(1, kKeyText, std::string(17, 'h'), "b", out, failure));
  EXPECT_EQ(failure, code::bad_request_data);
  // A key text of any length other than 16 is refused.
  EXPECT_FALSE(encode_request(1, "short", std::string(20, 'h'), "b", out, failure));
  EXPECT_EQ(failure, code::bad_request_data);
}

}  // namespace
