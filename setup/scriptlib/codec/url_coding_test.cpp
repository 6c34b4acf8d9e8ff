/*
 * Table tests for `url_encode` with the default, a custom and an empty safe set, and for
 * `url_decode` on good escapes, malformed escapes and '+'. Both directions are also checked on a
 * NUL byte.
 */
#include "setup/scriptlib/codec/url_coding.h"

#include <gtest/gtest.h>

namespace {

struct encode_case {
  const char* text;
  const char* safe;  // nullptr: the default set
  const char* expected;
};

TEST(UrlCoding, Encode) {
  const encode_case cases[] = {
      {"a b&c", nullptr, "a%20b%26c"},
      {"a b&c", "&", "a%20b&c"},
      {"", nullptr, ""},
      {"-_.!~*'()", nullptr, "-_.!~*'()"},
      {"-_.", "", "%2D%5F%2E"},
      {"AZaz09", "", "AZaz09"},
      {"\xe4\xb8\xad/?", nullptr, "%E4%B8%AD%2F%3F"},
  };
  for (const auto& c : cases) {
    // A null safe pointer selects the one-argument call, so the default set applies.
    const std::string got = c.safe ? qv::crypto::url_encode(c.text, c.safe) : qv::crypto::url_encode(c.text);
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // The explicit length 2 keeps the NUL byte, where a C string would end.
  EXPECT_EQ(qv::crypto::url_encode(std::string_view("\0x", 2)), "%00x");
}

TEST(UrlCoding, Decode) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b%26c", "a b&c"},
      {"%4", ""},
      {"%zz", ""},
      {"a+b", "a+b"},
      {"%", ""},
      {"abc%", ""},
      {"%4g", ""},
      {"%e4%B8%ad", "\xe4\xb8\xad"},
      {"", ""},
      {"100%25", "100%"},
  };
  // Every malformed case expects an empty string, not a partly decoded one.
  for (const auto& [in, out] : cases) EXPECT_EQ(qv::crypto::url_decode(in), out) << in;
  // Decoding "%00" must give one NUL byte, not an empty string.
  EXPECT_EQ(qv::crypto::url_decode("%00"), std::string(1, '\0'));
}

}  // namespace
