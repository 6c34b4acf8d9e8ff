// The flagship product's link format: "ravelon://" + Base64("AA" + URL + "ZZ").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::scriptlib {

bool is_ravelon_url(std::string_view text);
// Empty for an empty URL.
std::string ravelon_encode(std::string_view url);
// The URL inside a link, or empty when the text is not a link of this form.
std::string ravelon_decode(std::string_view link);

// The product character that stands at index 15 of a peer id for an integer kind.
char peer_id_product_char(std::uint32_t kind);

}  // namespace qv::scriptlib
