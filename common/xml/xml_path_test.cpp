/*
 * Checks path syntax with a table of accepted and rejected texts. It then resolves paths against
 * one small parsed document for both character types and compares the result codes, the values and
 * the element returned.
 */
#include "common/xml/xml_path.h"

#include <gtest/gtest.h>

#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_text.h"

namespace qv::xml {
namespace {

TEST(XmlPath, Syntax) {
  struct row {
    const char* text;
    bool valid;
    bool starts_with_child;
    std::vector<std::string> segments;
    const char* attribute;  // null: none
  };
  // The rejected rows cover an empty segment, a segment after the attribute, '@' inside a name, a
  // second '@', a trailing separator and characters outside the name set.
  const row rows[] = {
      {"/root/item/@id", true, false, {"root", "item"}, "id"},
      {"item/@id", true, true, {"item"}, "id"},
      {"a/b/c", true, true, {"a", "b", "c"}, nullptr},
      {"/root", true, false, {"root"}, nullptr},
      {"@x", true, false, {}, "x"},
      {"A_9/z\xC3\xA9", true, true, {"A_9", "z\xC3\xA9"}, nullptr},
      {"a//b", false, true, {}, nullptr},
      {"a/@b/c", false, true, {}, nullptr},
      {"a@b", false, true, {}, nullptr},
      {"a/@b@c", false, true, {}, nullptr},
      {"a/@@b", false, true, {}, nullptr},
      {"a/", false, true, {}, nullptr},
      {"a/@", false, true, {}, nullptr},
      {"", false, true, {}, nullptr},
      {"/", false, true, {}, nullptr},
      {"a-b", false, true, {}, nullptr},
      {"a b", false, true, {}, nullptr},
      {"a.b", false, true, {}, nullptr},
  };
  for (const auto& r : rows) {
    xml_path p;
    // parsed() must follow parse()'s result; the other fields are compared only for accepted rows.
    EXPECT_EQ(p.parse(r.text), r.valid) << r.text;
    EXPECT_EQ(p.parsed(), r.valid) << r.text;
    if (!r.valid) continue;
    EXPECT_EQ(p.starts_with_child(), r.starts_with_child) << r.text;
    EXPECT_EQ(p.segments(), r.segments) << r.text;
    EXPECT_EQ(p.has_attribute(), r.attribute != nullptr) << r.text;
    if (r.attribute) {
      EXPECT_EQ(p.attribute(), r.attribute) << r.text;
    }
  }
}

template <typename Ch>
struct tree {
  basic_xml_dom_parser<Ch> parser;
  basic_xml_element<Ch>* root = nullptr;
  // The document gives root four children, in order: other, item id='1', item id='2' and sub. So
  // "item" must pick the first item, which is child(1).
  tree() {
    const char* doc =
        "<root><other id='0'/><item id='1' k='v'>first</item><item id='2'/>"
        "<sub><deep x='y'>d<i/>e</deep></sub></root>";
    EXPECT_TRUE(parser.create());
    EXPECT_TRUE(parser.parse(doc, -1, true));
    root = parser.result();
  }
};

template <typename Ch>
class XmlPathResolve : public ::testing::Test {};
using char_types = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(XmlPathResolve, char_types);

TYPED_TEST(XmlPathResolve, ValuesAndCodes) {
  tree<TypeParam> t;
  ASSERT_NE(t.root, nullptr);
  struct row {
    const char* path;
    int code;
    const char* value;
  };
  // "@id" parses but names no start element, so resolve gives path_invalid. "/root/sub/deep"
  // expects "de", the text of deep without its child i.
  const row rows[] = {
      {"/root/item/@id", path_ok, "1"},
      {"item/@id", path_ok, "1"},
      {"item/@k", path_ok, "v"},
      {"item", path_ok, "first"},
      {"/root/sub/deep", path_ok, "de"},
      {"sub/deep/@x", path_ok, "y"},
      {"/root/@missing", path_no_attribute, ""},
      {"/other/item", path_wrong_start, ""},
      {"/ROOT/item", path_wrong_start, ""},
      {"nothing", path_no_child, ""},
      {"sub/nothing/@x", path_no_child, ""},
      {"item/@nope", path_no_attribute, ""},
      {"a//b", path_invalid, ""},
      {"a/@b/c", path_invalid, ""},
      {"@id", path_invalid, ""},
  };
  for (const auto& r : rows) {
    // Seeded with "stale" so that each failing row proves the value was cleared.
    std::basic_string<TypeParam> value = from_utf8<TypeParam>("stale");
    EXPECT_EQ(t.root->select_first_node_value(r.path, value), r.code) << r.path;
    EXPECT_EQ(value, from_utf8<TypeParam>(r.value)) << r.path;
  }
}

TYPED_TEST(XmlPathResolve, NodesCarryANewReference) {
  tree<TypeParam> t;
  ASSERT_NE(t.root, nullptr);
  xml_ref<basic_xml_element<TypeParam>> node;
  EXPECT_EQ(t.root->select_first_node("/root/item/@id", node), path_ok);
  ASSERT_TRUE(node);
  EXPECT_EQ(node.get(), t.root->child(1));
  // node holds a reference of its own on the element, so the test expects a count of 2 while node
  // is alive.
  EXPECT_EQ(node->ref_count(), 2);
  EXPECT_EQ(t.root->select_first_node("sub/deep/i", node), path_ok);
  EXPECT_EQ(node->name(), from_utf8<TypeParam>("i"));
  // Each kind of failure must also leave node empty, even though it held an element just before.
  for (const char* missing : {"/other/item", "nothing", "a//b"}) {
    EXPECT_NE(t.root->select_first_node(missing, node), path_ok);
    EXPECT_FALSE(node) << missing;
  }
}

}  // namespace
}  // namespace qv::xml
