/*
 * Checks the XML writer against fixed tables: escaping of single characters in narrow and wide
 * text, compact and formatted output of parsed trees for both character types, the line-end styles
 * with indent levels, and a round trip through a file. The tree tests parse their input first, so
 * the expected strings pin the writer's exact spacing. For example, compact output puts two spaces
 * before each attribute and one before the closing bracket.
 */
#include "common/xml/xml_writer.h"

#include <gtest/gtest.h>

#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_text.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::xml {
namespace {

// Control bytes become two-digit decimal references, while 0x7f, NUL and multibyte UTF-8 pass
// through as they are.
TEST(XmlWriter, EscapingTable) {
  struct row {
    std::string in, out;
  };
  const row rows[] = {
      {"\"", "&quot;"},
      {"&", "&amp;"},
      {"'", "&apos;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\t", "&#09;"},
      {"\n", "&#10;"},
      {"\r", "&#13;"},
      {"\x01", "&#01;"},
      {"\x1f", "&#31;"},
      {" ", " "},
      {"plain", "plain"},
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"\x7f", "\x7f"},
      {"\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD"},
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(escape_xml_text(r.in), r.out) << r.in;
    // The same row goes through the UTF-16 overload, so both overloads must give identical UTF-8.
    EXPECT_EQ(escape_xml_text(platform::utf8_to_utf16(r.in)), r.out) << r.in;
  }
  // Wide text becomes UTF-8 exactly as the code page conversion gives it, lone surrogates too.
  const std::u16string odd = {u'a', 0xD800, u'b', 0xDC00, 0xD83D, 0xDE00, 0x20AC};
  EXPECT_EQ(escape_xml_text(odd), platform::utf16_to_utf8(odd));
}

template <typename Ch>
class XmlWriterTree : public ::testing::Test {
 protected:
  xml_ref<basic_xml_element<Ch>> parse(const char* text) {
    basic_xml_dom_parser<Ch> p;
    EXPECT_TRUE(p.create());
    EXPECT_TRUE(p.parse(text, -1, true)) << text;
    return p.result_ref();
  }
};
using char_types = ::testing::Types<char, char16_t>;
// Each typed test runs twice, once on char elements and once on char16_t elements.
TYPED_TEST_SUITE(XmlWriterTree, char_types);

TYPED_TEST(XmlWriterTree, CompactAndFormatted) {
  struct row {
    const char* in;
    const char* compact;
    const char* formatted;  // level 0, default line end
  };
  // Rows show that compact output writes text before any child and sorts attributes by name (y
  // then x in, x then y out). Formatted output keeps a leaf on one line and puts each child on its
  // own tab-indented line.
  const row rows[] = {
      {"<a/>", "<a />", "<a/>\n"},
      {"<a x='1'/>", "<a  x='1' />", "<a x='1' />\n"},
      {"<a y=\"2\" x=\"1\">t</a>", "<a  x='1'  y='2' >t</a>", "<a x='1'  y='2' >t</a>\n"},
      {"<a><b/>x<c/>y</a>", "<a >xy<b /><c /></a>", "<a>\n\t<b/>\n\t<c/>\n</a>\n"},
      {"<a>&lt;&amp;&quot;&apos;&gt;&#9;</a>", "<a >&lt;&amp;&quot;&apos;&gt;&#09;</a>",
       "<a>&lt;&amp;&quot;&apos;&gt;&#09;</a>\n"},
      {"<a v='&#9;&#10;&lt;'/>", "<a  v='&#09;&#10;&lt;' />", "<a v='&#09;&#10;&lt;' />\n"},
      {"<r><s><t>1</t></s></r>", "<r ><s ><t >1</t></s></r>", "<r>\n\t<s>\n\t\t<t>1</t>\n\t</s>\n</r>\n"},
      {"<a>\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</a>", "<a >\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</a>",
       "<a>\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</a>\n"},
  };
  for (const auto& r : rows) {
    auto root = this->parse(r.in);
    ASSERT_TRUE(root) << r.in;
    EXPECT_EQ(root->xml(), r.compact) << r.in;
    EXPECT_EQ(root->format_xml(0), r.formatted) << r.in;
  }
}

TYPED_TEST(XmlWriterTree, LineEndStylesAndLevels) {
  auto root = this->parse("<a><b>1</b></a>");
  ASSERT_TRUE(root);
  struct row {
    const char* style;
    int level;
    const char* out;
  };
  // An empty or unknown style name falls back to the line feed. Level 2 adds two tabs before every
  // line, and the negative level -3 gives the same text as level 0.
  const row rows[] = {
      {"", 0, "<a>\n\t<b>1</b>\n</a>\n"},
      {"unknown", 0, "<a>\n\t<b>1</b>\n</a>\n"},
      {"newline", 0, "<a>\r\t<b>1</b>\r</a>\r"},
      {"newline_return", 0, "<a>\n\r\t<b>1</b>\n\r</a>\n\r"},
      {"return_newline", 0, "<a>\r\n\t<b>1</b>\r\n</a>\r\n"},
      {"return_newline", 2, "\t\t<a>\r\n\t\t\t<b>1</b>\r\n\t\t</a>\r\n"},
      {"", -3, "<a>\n\t<b>1</b>\n</a>\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(root->format_xml(r.level, r.style), r.out) << r.style << r.level;
}

// Text mixed with child elements is dropped from formatted output, though the compact form keeps
// it.
TYPED_TEST(XmlWriterTree, FormattedDropsTextBetweenChildren) {
  auto root = this->parse("<a>x<b/>y</a>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->format_xml(0), "<a>\n\t<b/>\n</a>\n");
}

// The two documents cover CDATA, character references, whitespace-only text and unsorted
// attributes. The narrow and wide trees must agree on both forms.
TEST(XmlWriter, NarrowAndWideTreesWriteTheSameText) {
  const char* docs[] = {
      "<doc lang='\xE4\xB8\xAD' b='&amp;'><t>\xC3\xA9 &lt; \xF0\x9F\x98\x80</t>\n  <u a='1' c='3' "
      "b='2'/>tail</doc>",
      "<x>\t<y>&#13;</y><![CDATA[<raw>]]></x>",
  };
  for (const char* d : docs) {
    xml_dom_parser n;
    wxml_dom_parser w;
    ASSERT_TRUE(n.create() && w.create());
    ASSERT_TRUE(n.parse(d, -1, true) && w.parse(d, -1, true)) << d;
    EXPECT_EQ(n.result()->xml(), w.result()->xml()) << d;
    for (const char* style : {"", "newline_return"}) {
      EXPECT_EQ(n.result()->format_xml(1, style), w.result()->format_xml(1, style)) << d;
    }
  }
}

// The file holds the compact form. Reading it back with the wide parser must reproduce the same
// bytes.
TEST(XmlWriter, WriteToFileAndReadBack) {
  qv_test::test_prefix prefix;
  xml_element root(std::string_view("cfg"));
  root.set_attribute("v", "1&2");
  auto* item = new xml_element(std::string_view("item"), &root);
  item->set_text("\xE4\xB8\xAD\ttab");
  ASSERT_TRUE(root.add_child(item));
  item->release();
  const std::u16string path = platform::utf8_to_utf16(prefix.path("out.xml"));
  ASSERT_TRUE(root.write_to_file(path));
  const std::string written = qv_test::read_file(prefix.path("out.xml"));
  EXPECT_EQ(written, "<cfg  v='1&amp;2' ><item >\xE4\xB8\xAD&#09;tab</item></cfg>");
  wxml_dom_parser back;
  ASSERT_TRUE(back.load_from_file(path));
  EXPECT_EQ(back.result()->xml(), written);
  // The last error is cleared first, so the value checked afterwards can only come from the failed
  // write into a folder that does not exist.
  platform::set_last_error(0);
  EXPECT_FALSE(root.write_to_file(platform::utf8_to_utf16(prefix.path("missing/out.xml"))));
  EXPECT_EQ(platform::get_last_error(), 3u);
}

}  // namespace
}  // namespace qv::xml
