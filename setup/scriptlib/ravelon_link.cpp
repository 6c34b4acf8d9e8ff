/*
 * Recognizes, builds and unwraps links made of the scheme followed by Base64 of the URL between
 * the markers "AA" and "ZZ", and maps an integer kind to a peer id's product character. Decoding
 * undoes the percent escapes of the three Base64 characters a URL may carry, checks the leading
 * marker, drops the trailing one and then replaces printable percent escapes inside the URL.
 */
#include "setup/scriptlib/ravelon_link.h"

#include "platform/text.h"
#include "setup/scriptlib/codec/base64.h"

namespace qv::scriptlib {
namespace {

constexpr std::string_view kScheme = "ravelon://";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not matched again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_ravelon_url(std::string_view text) {
  return text.size() >= kScheme.size() && platform::ascii_iequals(text.substr(0, kScheme.size()), kScheme);
}

std::string ravelon_encode(std::string_view url) {
  if (url.empty()) return {};
  std::string wrapped = "AA";
  wrapped += url;
  wrapped += "ZZ";
  return std::string(kScheme) + qv::crypto::base64_encode(wrapped);
}

std::string ravelon_decode(std::string_view link) {
  if (!is_ravelon_url(link)) return {};
  std::string body(link.substr(kScheme.size()));
  // One trailing '/' is dropped before the Base64 is decoded.
  if (!body.empty() && body.back() == '/') body.pop_back();
  replace_all(body, "%2B", "+");
  replace_all(body, "%3D", "=");
  replace_all(body, "%2F", "/");
  const auto decoded = qv::crypto::base64_decode(body);
  if (!decoded || decoded->size() < 2 || decoded->compare(0, 2, "AA") != 0) return {};
  std::string text = decoded->substr(2);
  const std::size_t n = text.size();
  // The trailing marker may end the text or have one more character after it; with neither, the
  // text is kept whole.
  if (n >= 2 && text.compare(n - 2, 2, "ZZ") == 0)
    text.resize(n - 2);
  else if (n >= 3 && text.compare(n - 3, 2, "ZZ") == 0)
    text.resize(n - 3);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      const int v = hi * 16 + lo;
      // Only escapes of printable characters 32 to 126 are replaced: "%20" gives a space while
      // "%7F", "%zz" and a "%" with fewer than two characters after it are kept as written.
      if (hi >= 0 && lo >= 0 && v >= 32 && v <= 126) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

char peer_id_product_char(std::uint32_t kind) {
  // n becomes the bit length of kind, 0 for 0; the bound stops at 32 because shifting a 32-bit
  // value by 32 is undefined.
  int n = 0;
  while (n < 32 && (kind >> n) != 0) ++n;
  if (n < 6) return static_cast<char>('1' + n);
  if (n < 8) return static_cast<char>('2' + n);
  // Lengths 0 to 5 give '1' to '6', 6 and 7 give '8' and '9', and 8 to 32 give 'A' to 'Y'. Kind 32
  // has length 6 and so gives '8'.
  return static_cast<char>('9' + n);
}

}  // namespace qv::scriptlib
