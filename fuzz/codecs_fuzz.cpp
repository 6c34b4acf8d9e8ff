// Codecs on arbitrary bytes: Base64 decoding (and re-encoding what decodes), URL decoding, the
// int64 decimal parser, AES decryption with every header length the first byte picks, and a
// buffer stream reading numbers and length-prefixed texts from the bytes until it stops.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/scriptlib/codec/aes.h"
#include "setup/scriptlib/codec/base64.h"
#include "setup/scriptlib/codec/buffer.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/codec/url_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);

  if (auto decoded = qv::crypto::base64_decode(text)) {
    // Whatever decodes re-encodes to a text that decodes to the same bytes.
    if (qv::crypto::base64_decode(qv::crypto::base64_encode(*decoded)) != decoded) std::abort();
  }
  const std::string url = qv::crypto::url_decode(text);
  if (url.size() > text.size()) std::abort();
  qv::int64_math::from_decimal(text);

  static const qv::crypto::aes codec = [] {
    qv::crypto::aes a;
    const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    a.set_key(key, 128);
    return a;
  }();
  if (size > 0) {
    const auto plain = qv::crypto::aes_decrypt_with_header(codec, text.substr(1), bytes[0]);
    if (plain && plain->size() >= size) std::abort();
  }

  Tovrin::ORN::BufferHandle* buffer = Tovrin::ORN::BufferHandle::CreateFromBytes(text);
  Tovrin::ORN::BufferStream* stream = Tovrin::ORN::BufferStream::Create(buffer);
  for (int step = 0; step < 64; ++step) {
    std::string s;
    std::uint32_t v32 = 0;
    std::uint64_t v64 = 0;
    int status = 0;
    switch (step % 4) {
      case 0:
        status = stream->ReadTextWithLength(s, true);
        break;
      case 1:
        status = stream->ReadTextWithLength(s, false);
        break;
      case 2:
        status = stream->ReadU32(v32);
        break;
      default:
        status = stream->ReadU64(v64);
        break;
    }
    if (stream->GetCurrentPos() > buffer->GetLength()) std::abort();
    if (status == Tovrin::ORN::buffer_status::at_end) break;
  }
  stream->Release();
  buffer->Release();
  return 0;
}
