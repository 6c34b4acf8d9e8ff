// The two block engines behind qv::crypto::aes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::crypto::aes_engine {

// rk holds the (rounds + 1) * 4 big-endian words of the schedule; decryption takes the equivalent
// inverse schedule.
void table_encrypt(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks);
void table_decrypt(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks);

// aes calls this in its constructor and in use_engine before it ever selects the aesni functions.
bool aesni_supported();
// rk: (rounds + 1) * 16 bytes, 16-byte aligned.
void aesni_encrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks);
void aesni_decrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks);

}  // namespace qv::crypto::aes_engine
