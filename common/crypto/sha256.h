// SHA-256 (FIPS 180-4), for checking that a downloaded file (the updater's package, the account
// module's new build) is the one its description names before it is ever run or loaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::crypto {

class sha256 {
 public:
  using digest = std::array<std::uint8_t, 32>;

  sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  digest finish();  // the object is spent afterwards

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

// Lower-case hexadecimal text of a digest.
std::string to_hex(const sha256::digest& d);
std::string sha256_hex(std::string_view bytes);
// Digest of a file's content; nullopt when it cannot be read.
std::optional<std::string> sha256_file_hex(std::u16string_view path);
// True for exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::u16string_view text);

}  // namespace qv::crypto
