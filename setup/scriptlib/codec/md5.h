// MD5 message digest (RFC 1321), incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::crypto {

class md5_context {
 public:
  using digest = std::array<std::uint8_t, 16>;

  md5_context() { reset(); }
  void reset();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Finishes the digest; the context must be reset before it is used again.
  digest finish();

 private:
  std::uint32_t state_[4];
  std::uint64_t length_ = 0;  // bytes hashed so far
  std::uint8_t buffer_[64];
};

md5_context::digest md5(std::string_view bytes);
// Two lower-case hexadecimal digits per digest byte, high nibble first.
std::string md5_hex(const md5_context::digest& d);

}  // namespace qv::crypto
