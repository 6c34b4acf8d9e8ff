#include "updater/description.h"

#include <gtest/gtest.h>

#include <string>

#include "common/xml/xml_memory_bound_test_support.h"
#include "common/xml/xml_test_documents.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::updater {
namespace {

using namespace qv::xml::test_documents;

// Reads descriptions written to a file of a fresh prefix.
class description_file {
 public:
  std::optional<update_description> read(const std::string& content) {
    qv_test::write_file(file_, content);
    return read_description(platform::utf8_to_utf16(file_));
  }

 private:
  qv_test::test_prefix prefix_;
  std::string file_ = prefix_.path("u.xml");
};

class UpdaterDescription : public ::testing::Test {
 protected:
  std::optional<update_description> read(const std::string& content) { return file_.read(content); }
  description_file file_;
};

// The updater fetches a description at every client start: whatever a server sends, reading it
// ends in bounded memory, with the description or with none.
TEST(UpdaterDescriptionMemory, HostileDescriptionsReadInBoundedMemory) {
  expect_within_address_space_limit([](bool) {
    // Made in the child, which ends without unwinding: the prefix goes when the body returns.
    description_file file;
    std::string problems;
    for (hostile kind : all_hostile) {
      const std::string doc = hostile_description(kind);
      const hostile_result want = expected_result(kind);
      // Descriptions beyond the size limit are refused unread.
      const bool readable = want.parses && doc.size() <= max_description_size;
      const auto d = file.read(doc);
      if (d.has_value() != readable) {
        problems += std::string(name_of(kind)) + (d ? ": read\n" : ": not read\n");
      } else if (d && (d->update_date_descripe.size() != want.text_chars || d->update_url.empty())) {
        problems +=
            std::string(name_of(kind)) + ": text of " + std::to_string(d->update_date_descripe.size()) + "\n";
      }
    }
    return problems;
  });
}

TEST_F(UpdaterDescription, SizeLimit) {
  const std::string doc = qv::xml::test_documents::update_description("Fixes");
  // Padded with blanks after the root to exactly the limit, then one byte beyond it.
  const std::string at_limit = doc + std::string(max_description_size - doc.size(), ' ');
  const auto d = read(at_limit);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->version, u"2.0.0.0");
  EXPECT_EQ(d->update_date_descripe, u"Fixes");
  EXPECT_FALSE(read(at_limit + " ").has_value());
}

// A digest element that is there, even empty, counts as given (and must then be valid); its
// text is trimmed.
TEST_F(UpdaterDescription, DigestGivenEvenWhenBlank) {
  const std::string digest(64, 'a');
  struct row {
    std::string element;
    bool given;
    std::u16string digest;
  };
  const row rows[] = {
      {"", false, u""},
      {"<update_sha256></update_sha256>", true, u""},
      {"<update_sha256/>", true, u""},
      {"<update_sha256> \n\t</update_sha256>", true, u""},
      {"<update_sha256>\n " + digest + " \n</update_sha256>", true, platform::utf8_to_utf16(digest)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.element);
    const auto d = read(
        "<update version='2.0.0.0'><update_version>1.0.0.0-1.9.9.9</update_version>"
        "<update_url>http://127.0.0.1/p.exe</update_url>" +
        r.element + "</update>");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->update_sha256_given, r.given);
    EXPECT_EQ(d->update_sha256, r.digest);
  }
  // Without a URL the digest is not read at all.
  const auto d = read(
      "<update version='2.0.0.0'><update_version>1.0.0.0-1.9.9.9</update_version>"
      "<update_sha256></update_sha256></update>");
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->update_sha256_given);
}

}  // namespace
}  // namespace qv::updater
