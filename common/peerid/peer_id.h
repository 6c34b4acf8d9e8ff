// The peer id: 16 ASCII characters that identify this machine. 12 hex digits of a network
// adapter address (or a fallback), a 3-character machine tag and a product character. A machine
// record kept scrambled in a shared store file keeps it stable across runs and installations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/peerid/machine_tag.h"
#include "platform/machine.h"

namespace qv::peerid {

inline constexpr int peer_id_length = 16;

// Results of get_peer_id.
inline constexpr int result_ok = 0;
inline constexpr int result_buffer_too_small = -4;
inline constexpr int result_missing_argument = -11;
inline constexpr int result_exception = -20;

// Copies the 16 characters (no terminator) and sets *length to 16. -11 for a null argument, -4
// (length unchanged) when *length is below 16, -20 when computing the id threw. The id is
// computed on the first request and kept for the rest of the process.
int get_peer_id(char* buffer, int* length);
// The same, with the 16th character set to the product character of `product_flag`.
int get_peer_id_for_product(char* buffer, int* length, std::uint32_t product_flag);

// "12345689ABCDEFGHIJKLMNOPQRSTUVWXYZ" indexed by the bit length of the flag.
char product_character(std::uint32_t product_flag);

// Everything one computation reads. The process-wide request fills it from the installed
// configuration sources, the machine in use and the store locations.
struct context {
  platform::machine_facts* machine = nullptr;
  stores files;
  int strategy = 0;                  // 0: tag from the record; otherwise from the module store
  std::vector<std::string> filters;  // adapter address patterns
  std::function<std::uint32_t()> random;
};

// The record's location and the other store files of this process.
stores default_stores();
context default_context();

// One full computation (reads and rewrites the common store); the result ends in "1".
std::string compute_peer_id(const context& ctx);

// The stored record texts: hex of the scrambled bencoding, and back. Decoding gives an empty
// string for text that is not hex pairs.
std::string encode_record(const std::string& serial, const std::string& mac, const std::string& hash);
std::string decode_hex(std::string_view text);

}  // namespace qv::peerid
