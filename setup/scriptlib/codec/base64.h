// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::crypto {

std::string base64_encode(std::string_view bytes);
// Strict about the alphabet: any byte outside it (including white space) or '=' anywhere but in
// the last two places fails. Missing padding is accepted; a length of 4k+1 characters is not.
std::optional<std::string> base64_decode(std::string_view text);
bool is_base64_char(int code);

}  // namespace qv::crypto
