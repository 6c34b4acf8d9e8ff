// The relay answer decoder on arbitrary bytes. The first byte picks the layer the rest reaches:
//   0  the whole answer as received (outer header, both cipher layers, inflate)
//   1  the rest enciphered here as an inner message, so the header rule and the bounded inflate
//      see the fuzzer's plain bytes
//   2  the rest as a request header (20 bytes) and body: encoding then decoding gives them back
// Whatever decodes must hold together: a 20- or 24-byte header whose offset 8 counts header and
// body less 12, and a body within the inflate bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/net/relay_codec.h"
#include "setup/scriptlib/codec/aes.h"
#include "setup/scriptlib/codec/md5.h"

namespace {

using namespace qv::relay;

std::uint32_t le32(const std::string& s, std::size_t o) {
  return static_cast<unsigned char>(s[o]) | (std::uint32_t{static_cast<unsigned char>(s[o + 1])} << 8) |
         (std::uint32_t{static_cast<unsigned char>(s[o + 2])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[o + 3])} << 24);
}

void check_answer(const relay_answer& a) {
  if (a.header.size() != kAnswerHeader && a.header.size() != kLongAnswerHeader) std::abort();
  if (a.body.size() > kMaxInflatedBody) std::abort();
  if (le32(a.header, 8) != static_cast<std::uint32_t>(a.header.size() + a.body.size() - kInnerClearSize))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  relay_answer a;
  std::uint32_t failure = 0;
  switch (bytes[0] % 3) {
    case 0:
      if (decode_answer(rest, kKeyText, a, failure))
        check_answer(a);
      else if (failure != code::bad_format && failure != code::unzip_failed)
        std::abort();
      break;
    case 1: {
      if (rest.size() <= kInnerClearSize) return 0;
      const auto digest = qv::crypto::md5(rest.substr(0, 8));
      qv::crypto::aes codec;
      codec.set_key(digest.data(), 128);
      const auto inner = qv::crypto::aes_encrypt_with_header(codec, rest, kInnerClearSize);
      if (!inner) std::abort();
      if (decode_inner(*inner, a, failure)) {
        check_answer(a);
        if (a.header.substr(12) != std::string(rest.substr(12, a.header.size() - 12))) std::abort();
      } else if (failure != code::bad_format && failure != code::unzip_failed) {
        std::abort();
      }
      break;
    }
    default: {
      if (rest.size() < kAnswerHeader) return 0;
      std::string h(rest.substr(0, kAnswerHeader));
      if (le32(h, 0) == kLongAnswerMark) h[0] = 0;
      const std::string_view b = rest.substr(kAnswerHeader);
      std::string message;
      if (!encode_request(bytes[0], kKeyText, h, b, message, failure)) std::abort();
      if (!decode_answer(message, kKeyText, a, failure)) std::abort();
      check_answer(a);
      if (a.body != b || a.header.substr(0, 8) != h.substr(0, 8) || a.header.substr(12) != h.substr(12))
        std::abort();
      break;
    }
  }
  return 0;
}
