#include "setup/scriptlib/ravelon_link.h"

#include <gtest/gtest.h>

#include "setup/scriptlib/codec/base64.h"

namespace {

using namespace qv::scriptlib;

std::string link_of(const std::string& inner) { return "ravelon://" + qv::crypto::base64_encode(inner); }

TEST(RavelonLink, Recognition) {
  const std::pair<const char*, bool> cases[] = {{"ravelon://x", true},
                                                {"RAVELON://", true},
                                                {"Ravelon:/x", false},
                                                {"", false},
                                                {"http://ravelon://", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_ravelon_url(text), expected) << text;
}

TEST(RavelonLink, EncodeDecodeRoundTrip) {
  EXPECT_EQ(ravelon_encode(""), "");
  const std::string url = "http://example.test/a b?c=d&e=%41";
  const std::string link = ravelon_encode(url);
  EXPECT_EQ(link, "ravelon://" + qv::crypto::base64_encode("AA" + url + "ZZ"));
  // %41 is a printable character after decoding, so it comes back as 'A'.
  EXPECT_EQ(ravelon_decode(link), "http://example.test/a b?c=d&e=A");
}

TEST(RavelonLink, DecodeRules) {
  const struct {
    std::string link;
    std::string expected;
  } cases[] = {
      {link_of("AAhttp://xZZ"), "http://x"},
      {link_of("AAhttp://xZZ") + "/", "http://x"},  // one trailing '/' goes
      {link_of("AAhttp://xZZ/"), "http://x"},       // "ZZ" plus one more character
      {link_of("AAhttp://x"), "http://x"},          // no "ZZ" at all
      {link_of("BBhttp://xZZ"), ""},                // does not start with "AA"
      {link_of("A"), ""},
      {"ravelon://!!!", ""},  // not Base64
      {"http://x", ""},
      {link_of("AA%20%7e%7F%zz%4ZZ"), " ~%7F%zz%4"},  // only printable escapes are replaced
  };
  for (const auto& c : cases) EXPECT_EQ(ravelon_decode(c.link), c.expected) << c.link;
  // The escaped Base64 characters of a link passed through a URL.
  std::string link = link_of("AA>>>???ZZ");
  std::string escaped;
  for (char ch : link.substr(10)) {
    if (ch == '+')
      escaped += "%2B";
    else if (ch == '/')
      escaped += "%2F";
    else if (ch == '=')
      escaped += "%3D";
    else
      escaped += ch;
  }
  EXPECT_EQ(ravelon_decode("ravelon://" + escaped), ">>>???");
}

TEST(RavelonLink, PeerIdProductCharacter) {
  const std::pair<std::uint32_t, char> cases[] = {
      {0, '1'},   {1, '2'},   {2, '3'},   {31, '6'},  {32, '8'},       {64, '9'},
      {127, '9'}, {128, 'A'}, {255, 'A'}, {256, 'B'}, {0x800000, 'Q'}, {0xFFFFFFFFu, 'Y'}};
  for (const auto& [kind, ch] : cases) EXPECT_EQ(peer_id_product_char(kind), ch) << kind;
}

}  // namespace
