#include "updater/package_record.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/text.h"

namespace qv::updater {
namespace {

const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(PackageRecord, RoundTripsWithBlanksInThePath) {
  const package_record r{u"C:\\users\\Jo Doe\\Temp\\Prod_LiveUD_1.5.0.0\\ProdSetup.exe", digest, 2};
  EXPECT_EQ(format_package_record(r), u"2 " + platform::utf8_to_utf16(digest) + u" " + r.path);
  EXPECT_EQ(parse_package_record(format_package_record(r)), r);
}

// Only a whole, well-formed line is a record; anything else counts as none (the package is then
// not run).
TEST(PackageRecord, RefusesWhatIsNotARecord) {
  const std::u16string d = platform::utf8_to_utf16(digest);
  const std::u16string rows[] = {
      u"",
      u"1",
      u"1 " + d,                 // no path
      u"1 " + d + u" ",          // empty path
      u" " + d + u" C:\\p",      // no count
      u"-1 " + d + u" C:\\p",    // negative count
      u"1000 " + d + u" C:\\p",  // count beyond any use
      u"x " + d + u" C:\\p",
      u"1 " + d.substr(1) + u" C:\\p",  // 63 digits
      u"1 " + d + u"0 C:\\p",           // 65 digits
      u"1 " + std::u16string(64, u'g') + u" C:\\p",
  };
  for (const auto& text : rows) {
    EXPECT_FALSE(parse_package_record(text)) << platform::utf16_to_utf8(text);
  }
  // Upper-case digits are read as the same digest.
  std::string upper_digest = digest;
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto upper = parse_package_record(u"0 " + platform::utf8_to_utf16(upper_digest) + u" C:\\p");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->sha256, digest);
}

}  // namespace
}  // namespace qv::updater
