// Documents that are small on the wire but were made to take memory or time: the model reads
// them in bounded memory (checked under a fixed address-space limit), expat's entity expansion
// limits are ours, and running out of memory is a failed parse, not a crash.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_memory_bound_test_support.h"
#include "common/xml/xml_test_documents.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::xml {
namespace {

using namespace test_documents;

template <typename Ch>
std::size_t length_of(const std::basic_string<Ch>* s) {
  return s ? s->size() : 0;
}

// What a parse of `kind` gave, against what it must give; empty when it matches.
template <typename Ch>
std::string check_parse(basic_xml_dom_parser<Ch>& p, bool ok, hostile kind, const char* how) {
  const hostile_result want = expected_result(kind);
  std::string where = std::string(name_of(kind)) + (sizeof(Ch) == 1 ? " narrow " : " wide ") + how + ": ";
  if (!want.parses) {
    if (ok || p.result()) return where + "parsed\n";
    if (p.error_code() != XML_ERROR_AMPLIFICATION_LIMIT_BREACH) {
      return where + "failed with " + p.error_string() + "\n";
    }
    return {};
  }
  if (!ok || !p.result()) return where + "failed with " + p.error_string() + "\n";
  const auto* root = p.result();
  const auto* text = root->first_child(from_utf8<Ch>("update_date_descripe"));
  const std::size_t text_chars = text ? text->text().size() : 0;
  const std::size_t attribute_chars = length_of(root->attribute(from_utf8<Ch>("update_date_descripe")));
  if (text_chars != want.text_chars || attribute_chars != want.attribute_chars) {
    return where + "text " + std::to_string(text_chars) + " attribute " + std::to_string(attribute_chars) +
           "\n";
  }
  if (kind == hostile::many_entities &&
      text->text().find_first_not_of(Ch('&')) != std::basic_string<Ch>::npos) {
    return where + "entities read wrong\n";
  }
  return {};
}

template <typename Ch>
std::string read_in_both_ways(hostile kind, const std::string& doc, const std::string& file) {
  std::string problems;
  {
    basic_xml_dom_parser<Ch> p;
    if (!p.create()) return "no parser\n";
    const bool ok = p.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true);
    problems += check_parse(p, ok, kind, "from memory");
  }
  {
    basic_xml_dom_parser<Ch> p;
    const bool ok = p.load_from_file(platform::utf8_to_utf16(file));
    problems += check_parse(p, ok, kind, "from file");
  }
  return problems;
}

TEST(XmlLimits, HostileDocumentsReadInBoundedMemory) {
  expect_within_address_space_limit([](bool limited) {
    // Made in the child, which ends without unwinding: the prefix goes when the body returns.
    qv_test::test_prefix prefix;
    const std::string file = prefix.path("hostile.xml");
    std::string problems;
    for (hostile kind : all_hostile) {
      std::string doc = hostile_description(kind);
      qv_test::write_file(file, doc);
      problems += read_in_both_ways<char>(kind, doc, file);
      problems += read_in_both_ways<char16_t>(kind, doc, file);
    }
    // A document whose tree needs more than the memory there is fails, and memory is back.
    for (int round = 0; limited && round < 2; ++round) {
      std::string doc;
      doc.reserve((std::size_t{700} << 20) + 16);
      doc += "<a>";
      for (std::size_t line = 0; line < (std::size_t{700} << 20) / 8; ++line) doc += "xxxxxxx\n";
      doc += "</a>";
      wxml_dom_parser p;
      if (!p.create()) return std::string("no parser");
      if (p.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true) || p.result()) {
        problems += "a tree beyond memory was built\n";
      }
    }
    return problems;
  });
}

// Expat's defaults would let this document expand 50-fold to 4 MiB; ours stop it.
TEST(XmlLimits, EntityExpansionLimitsAreSetExplicitly) {
  const std::string entity(1000, 'x');
  std::string text(80'000, ' ');
  for (int i = 0; i < 4096; ++i) text += "&e;";
  const std::string doc =
      update_description(text, {}, "<!DOCTYPE update [<!ENTITY e \"" + entity + "\">]>\n");

  XML_Parser stock = XML_ParserCreate(nullptr);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(XML_Parse(stock, doc.data(), static_cast<int>(doc.size()), XML_TRUE), XML_STATUS_OK)
      << XML_ErrorString(XML_GetErrorCode(stock));
  XML_ParserFree(stock);

  xml_dom_parser p;
  ASSERT_TRUE(p.create());
  EXPECT_FALSE(p.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true));
  EXPECT_EQ(p.error_code(), XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
  EXPECT_EQ(p.result(), nullptr);

  // Entities expanding to less than the threshold in all still read.
  std::string modest;
  for (int i = 0; i < 1000; ++i) modest += "&e;";
  const std::string small_doc =
      update_description(modest, {}, "<!DOCTYPE update [<!ENTITY e \"" + entity + "\">]>\n");
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse(small_doc.data(), static_cast<std::ptrdiff_t>(small_doc.size()), true))
      << p.error_string();
  EXPECT_EQ(p.result()->first_child("update_date_descripe")->text(), std::string(1'000'000, 'x'));
}

// A reader that gives whatever sizes it likes: short reads, single bytes, a full block.
class uneven_reader final : public xml_block_reader {
 public:
  explicit uneven_reader(std::string data) : data_(std::move(data)) {}
  bool read(char* buffer, std::size_t size, std::size_t& got, bool& at_end) override {
    static constexpr std::size_t sizes[] = {1, 700, xml_file_block_size, 3, 5000};
    got = std::min({size, sizes[reads_++ % std::size(sizes)], data_.size() - at_});
    std::copy_n(data_.data() + at_, got, buffer);
    at_ += got;
    at_end = at_ == data_.size();
    return true;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
};

// Long tokens span many reads, which are then fed to expat together: nothing is lost or
// doubled between the feeds, whatever the reads give.
template <typename Ch>
class XmlLongTokens : public ::testing::Test {};
using char_types = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(XmlLongTokens, char_types);
TYPED_TEST(XmlLongTokens, LongTokensFromAReaderReadWhole) {
  const std::string attribute = plain_text(3 << 20);
  const std::string comment = "<!--" + plain_text(1 << 20) + "-->";
  const std::string text = plain_text(2 << 20);
  const std::string doc =
      "<a v='" + attribute + "'>" + comment + "<b>" + text + "</b>" + comment + "<c w='1'/></a>";
  basic_xml_dom_parser<TypeParam> p;
  uneven_reader reader(doc);
  ASSERT_TRUE(p.load_from_reader(reader, u"doc.xml")) << p.error_string();
  const auto* a = p.result();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(*a->attribute(from_utf8<TypeParam>("v")) == from_utf8<TypeParam>(attribute));
  ASSERT_EQ(a->child_count(), 2u);
  EXPECT_TRUE(a->child(0)->text() == from_utf8<TypeParam>(text));
  EXPECT_TRUE(*a->child(1)->attribute(from_utf8<TypeParam>("w")) == from_utf8<TypeParam>("1"));

  uneven_reader cut(doc.substr(0, doc.size() - 3));
  EXPECT_FALSE(p.load_from_reader(cut, u"cut.xml"));
  EXPECT_EQ(p.result(), nullptr);
}

// A file larger than the limit given is refused before anything is parsed; one of exactly the
// limit reads.
TEST(XmlLimits, FileSizeLimit) {
  qv_test::test_prefix prefix;
  const std::string file = prefix.path("limit.xml");
  const std::string doc = "<a>" + plain_text(4000) + "</a>";
  qv_test::write_file(file, doc);
  const std::u16string path = platform::utf8_to_utf16(file);
  xml_dom_parser p;
  EXPECT_TRUE(p.load_from_file(path, doc.size()));
  EXPECT_NE(p.result(), nullptr);
  EXPECT_FALSE(p.load_from_file(path, doc.size() - 1));
  EXPECT_EQ(p.result(), nullptr);
  EXPECT_TRUE(p.load_from_file(path));
}

}  // namespace
}  // namespace qv::xml
