/*
 * For each row, including one with an embedded NUL (its length is given explicitly), checks three
 * things. The wide conversion must equal the platform's, whether or not the ASCII fast path is
 * taken. The narrow conversion must be the identity. Converting back must match the platform's
 * round trip.
 */
#include "common/xml/xml_text.h"

#include <gtest/gtest.h>

namespace qv::xml {
namespace {

TEST(XmlText, WideConversionMatchesTheCodePage) {
  const std::string rows[] = {
      "",
      "plain ascii <&>",
      std::string("nul\0inside", 10),
      "\xC3\xA9t\xC3\xA9",
      "\xE4\xB8\xAD\xF0\x9F\x98\x80",
      "bad \xFF byte",
      "cut \xE4\xB8",
      "\x7F\x01",
  };
  for (const auto& r : rows) {
    EXPECT_EQ(from_utf8<char16_t>(r), platform::utf8_to_utf16(r)) << r;
    EXPECT_EQ(from_utf8<char>(r), r);
    EXPECT_EQ(to_utf8(from_utf8<char16_t>(r)), platform::utf16_to_utf8(platform::utf8_to_utf16(r)));
  }
}

}  // namespace
}  // namespace qv::xml
