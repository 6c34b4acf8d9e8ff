/*
 * Checks error_text against exact fixed texts, checks that all 52 library codes have a text while
 * the unused data-format values get none, and checks that other codes fall back to the system
 * message cut at its line end. The system cases go through the platform layer's message text and
 * last-error setter, so their expected values come from the same source as the code under test.
 */
#include "common/record/error_code.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace qv {
namespace {

// Texts are compared character for character, so these rows fail on any change of wording or
// spelling.
TEST(ErrorText, FixedTextsKeepTheirSpelling) {
  const struct {
    std::uint32_t code;
    const char16_t* text;
  } rows[] = {
      {0, u"success"},
      {20100001, u"wrong input parameter"},
      {20100003, u"input path isn't symlink"},
      {20100008, u"logic errror"},
      {20100013, u"not permit to call this function"},
      {20100016, u"invalid PEL version"},
      {20100017, u"rsa not initilized"},
      {20101004, u"not enough buffer size"},
      {20102000, u"invalid packet"},
      {20102006, u"serious packet lost"},
      {25000009, u"xml is not uft-8"},
      {25000010, u"xml <item> not in a map"},
      {25000017, u"bencoding format invalid"},
      {25000021, u"format is invalid"},
      {26000002, u"http redirect loop for 5 times"},
      {26000004, u"http header is invalid"},
  };
  for (const auto& r : rows) EXPECT_EQ(error_text(r.code), r.text) << r.code;
}

TEST(ErrorText, AllFiftyTwoCodesHaveTexts) {
  // The ranges mirror the groups in the header; the size assertion stops the loop from passing
  // with a short list.
  std::vector<std::uint32_t> codes = {0};
  for (std::uint32_t c = 20100001; c <= 20100017; ++c) codes.push_back(c);
  for (std::uint32_t c = 20101001; c <= 20101006; ++c) codes.push_back(c);
  for (std::uint32_t c = 20102000; c <= 20102006; ++c) codes.push_back(c);
  for (std::uint32_t c = 25000001; c <= 25000012; ++c) codes.push_back(c);
  for (std::uint32_t c = 25000017; c <= 25000021; ++c) codes.push_back(c);
  for (std::uint32_t c = 26000001; c <= 26000004; ++c) codes.push_back(c);
  ASSERT_EQ(codes.size(), 52u);
  for (auto c : codes) EXPECT_FALSE(error_text(c).empty()) << c;
  // The gap in the data-format group has no fixed text (and no system text).
  for (std::uint32_t c = 25000013; c <= 25000016; ++c) EXPECT_EQ(error_text(c), u"") << c;
}

TEST(ErrorText, OtherCodesUseTheSystemTextWithoutLineEnd) {
  const std::u16string system = platform::system_message_text(platform::win_error::file_not_found);
  ASSERT_FALSE(system.empty());
  // The chosen system message must contain a carriage return, or the cut would not be exercised.
  ASSERT_NE(system.find(u'\r'), std::u16string::npos);
  const std::u16string text = error_text(platform::win_error::file_not_found);
  EXPECT_EQ(text, system.substr(0, system.find(u'\r')));
  EXPECT_EQ(text.find(u'\n'), std::u16string::npos);

  // A library code set as the last error resolves from the table, while a system code gives the
  // same text as error_text.
  platform::set_last_error(error::hex_string_invalid);
  EXPECT_EQ(last_error_text(), u"hex string is invalid");
  platform::set_last_error(platform::win_error::access_denied);
  EXPECT_EQ(last_error_text(), error_text(platform::win_error::access_denied));
}

}  // namespace
}  // namespace qv
