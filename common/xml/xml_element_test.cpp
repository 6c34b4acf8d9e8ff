#include "common/xml/xml_element.h"

#include <gtest/gtest.h>

#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_text.h"

namespace qv::xml {
namespace {

template <typename Ch>
class XmlElement : public ::testing::Test {
 protected:
  using element = basic_xml_element<Ch>;
  using string_type = std::basic_string<Ch>;
  static string_type s(const char* utf8) { return from_utf8<Ch>(utf8); }
  static xml_ref<element> make(const char* name, element* father = nullptr) {
    return xml_ref<element>::adopt(new element(s(name), father));
  }
};
using char_types = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(XmlElement, char_types);

TYPED_TEST(XmlElement, AttributesSortedAndReplaced) {
  auto e = this->make("a");
  EXPECT_EQ(e->attributes(), nullptr);
  EXPECT_EQ(e->attribute(this->s("x")), nullptr);
  e->set_attribute(this->s("y"), this->s("2"));
  e->set_attribute(this->s("x"), this->s("1"));
  e->set_attribute(this->s("y"), this->s("3"));
  e->set_attribute(this->s("B"), this->s(""));
  ASSERT_NE(e->attributes(), nullptr);
  EXPECT_EQ(e->attributes()->size(), 3u);
  EXPECT_EQ(*e->attribute(this->s("y")), this->s("3"));
  EXPECT_EQ(e->xml(), "<a  B=''  x='1'  y='3' />");
  // 4 + per attribute name + value + 72.
  EXPECT_EQ(e->attributes()->size_estimate(), 4u + (1 + 0 + 72) + (1 + 1 + 72) + (1 + 1 + 72));
  e->remove_all_attributes();
  EXPECT_EQ(e->attributes(), nullptr);
  EXPECT_EQ(e->xml(), "<a />");
}

TYPED_TEST(XmlElement, TextRunsAndSetText) {
  auto e = this->make("a");
  e->add_text_run(this->s("one "));
  e->add_text_run(this->s("two"));
  EXPECT_EQ(e->text(), this->s("one two"));
  e->add_text_run(this->s("!"));
  EXPECT_FALSE(e->pieces_joined());
  EXPECT_EQ(e->text(), this->s("one two!"));
  e->set_text(this->s("whole"));
  EXPECT_EQ(e->text_run_count(), 0u);
  EXPECT_FALSE(e->text_in_pieces());
  EXPECT_EQ(e->text(), this->s("whole"));
  e->set_name(this->s("b"));
  EXPECT_EQ(e->xml(), "<b >whole</b>");
}

TYPED_TEST(XmlElement, ChildrenReferencesAndDocument) {
  auto parent = this->make("p");
  auto* doc = new xml_document(u"f.xml");
  parent->set_document(doc);
  doc->release();
  auto child = this->make("c");
  auto grandchild = this->make("g");
  ASSERT_TRUE(child->add_child(grandchild.get()));
  EXPECT_EQ(grandchild->ref_count(), 2);
  EXPECT_EQ(grandchild->father(), nullptr);  // adding leaves the father pointer alone
  ASSERT_TRUE(parent->add_child(child.get()));
  EXPECT_EQ(child->document(), doc);
  EXPECT_EQ(grandchild->document(), doc);
  EXPECT_EQ(doc->ref_count(), 3);
  EXPECT_EQ(parent->first_child(this->s("c")), child.get());
  EXPECT_EQ(parent->first_child(this->s("zz")), nullptr);

  parent->remove_child(5);  // out of range: nothing
  EXPECT_EQ(parent->child_count(), 1u);
  parent->remove_child(0);
  EXPECT_EQ(parent->child_count(), 0u);
  EXPECT_EQ(child->ref_count(), 1);
  EXPECT_EQ(child->document(), doc);  // removing does not change the document

  ASSERT_TRUE(parent->add_child(child.get()));
  ASSERT_TRUE(parent->add_child(grandchild.get()));
  parent->remove_all_children();
  EXPECT_EQ(parent->child_count(), 0u);
  EXPECT_EQ(child->ref_count(), 1);
  EXPECT_EQ(grandchild->ref_count(), 2);
  EXPECT_FALSE(parent->add_child(nullptr));
}

TYPED_TEST(XmlElement, CyclesAreRefused) {
  auto a = this->make("a");
  auto b = this->make("b");
  auto c = this->make("c");
  ASSERT_TRUE(a->add_child(b.get()));
  ASSERT_TRUE(b->add_child(c.get()));
  EXPECT_FALSE(a->add_child(a.get()));
  EXPECT_FALSE(c->add_child(a.get()));
  EXPECT_FALSE(c->add_child(b.get()));
  EXPECT_EQ(a->ref_count(), 1);
  EXPECT_EQ(c->child_count(), 0u);
  // Sharing a subtree is no cycle.
  EXPECT_TRUE(a->add_child(c.get()));
  EXPECT_EQ(a->xml(), "<a ><b ><c /></b><c /></a>");
}

TYPED_TEST(XmlElement, FatherPointerNeverDangles) {
  using node = typename TestFixture::element;
  xml_ref<node> orphan, adopted;
  {
    basic_xml_dom_parser<TypeParam> p;
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(p.parse("<r><a/><b/></r>", -1, true));
    orphan = xml_ref<node>(p.result()->child(0));
    EXPECT_EQ(orphan->father(), p.result());
    adopted = this->make("x", p.result());
    EXPECT_EQ(adopted->father(), p.result());
    EXPECT_EQ(p.result()->child_count(), 2u);  // a father pointer alone adds no child
  }
  // The root is gone; what pointed at it points at nothing.
  EXPECT_EQ(orphan->father(), nullptr);
  EXPECT_EQ(adopted->father(), nullptr);
  auto f1 = this->make("f1");
  auto f2 = this->make("f2");
  adopted->set_father(f1.get());
  orphan->set_father(f1.get());
  adopted->set_father(f2.get());
  EXPECT_EQ(adopted->father(), f2.get());
  f1.reset();
  EXPECT_EQ(orphan->father(), nullptr);
  EXPECT_EQ(adopted->father(), f2.get());
  adopted->set_father(nullptr);
  f2.reset();
  EXPECT_EQ(adopted->father(), nullptr);
}

// Children removed while someone else holds them keep naming their old father until it goes;
// children held elsewhere when their father goes lose it, at any depth of a tree going at once.
TYPED_TEST(XmlElement, FatherPointersOfRemovedAndSurvivingChildren) {
  using node = typename TestFixture::element;
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<r><a><b><x/></b><c/></a><d/><e/><f/></r>", -1, true));
  xml_ref<node> root = p.result_ref();
  p.create();
  node* a = root->child(0);
  xml_ref<node> x(a->child(0)->child(0)), c(a->child(1)), d(root->child(1)), e(root->child(2));
  root->remove_child(1);
  EXPECT_EQ(d->father(), root.get());
  d->set_father(root.get());  // the same father again changes nothing
  EXPECT_EQ(d->father(), root.get());
  root->remove_child(2);        // f: nobody else holds it, so it goes
  root->remove_all_children();  // a goes with b; x and c stay without a father
  EXPECT_EQ(root->child_count(), 0u);
  EXPECT_EQ(x->father(), nullptr);
  EXPECT_EQ(c->father(), nullptr);
  EXPECT_EQ(e->father(), root.get());
  e.reset();  // a removed child going first leaves nothing behind for its father
  root.reset();
  EXPECT_EQ(d->father(), nullptr);
}

TYPED_TEST(XmlElement, SizeEstimate) {
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<ab k='vv'>xy<c>z</c></ab>", -1, true));
  auto* root = p.result();
  // ab: name 2 + text 0 (not joined yet) + 4, attributes 4 + 1 + 2 + 72, run "xy" 2;
  // c: name 1 + 4, run "z" 1.
  EXPECT_EQ(root->size_estimate(), 6u + 79u + 2u + 5u + 1u);
  EXPECT_EQ(root->text(), this->s("xy"));
  EXPECT_EQ(root->size_estimate(), 6u + 79u + 2u + 5u + 1u + 2u);
  xml_document doc;
  EXPECT_EQ(doc.size_estimate(), 0u);
  EXPECT_EQ(doc.kind(), node_document);
}

}  // namespace
}  // namespace qv::xml

namespace qv::xml {
namespace {

TEST(XmlElementHandle, OnlyLiveElementsComeBack) {
  auto* e = new xml_element(std::string_view("a"));
  const void* h = e->handle();
  EXPECT_EQ(xml_element::from_handle(h), e);
  EXPECT_EQ(wxml_element::from_handle(h), nullptr);  // a narrow element is no wide one
  int not_an_element = 0;
  EXPECT_EQ(xml_element::from_handle(&not_an_element), nullptr);
  EXPECT_EQ(xml_element::from_handle(nullptr), nullptr);
  e->release();
  EXPECT_EQ(xml_element::from_handle(h), nullptr);
}

}  // namespace
}  // namespace qv::xml
