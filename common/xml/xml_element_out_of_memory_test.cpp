// Elements when C++ allocation fails part-way: whatever was made is given back. This program
// replaces operator new (tests/support) so that a test can make allocations fail.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>

#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_element.h"
#include "tests/support/failing_allocator.h"

namespace {

using qv::xml::xml_element;

// An element made with a father keeps a father link, which needs memory of its own after the
// name's. Failing at each allocation in turn, the constructor must throw with nothing left.
TEST(XmlElementOutOfMemory, AnElementMadeWithAFatherLeavesNothingWhenItCannotBeMade) {
  auto* father = new xml_element("father");
  const std::string name(64, 'n');  // longer than any short-string buffer
  // The tables of father links exist once a first link was made.
  (new xml_element(name, father))->release();
  int failures = 0;
  bool made = false;
  for (int allowed = 0; allowed < 16 && !made; ++allowed) {
    const long before = qv_test::outstanding_allocations();
    try {
      qv_test::failing_allocations failing(allowed);
      xml_element* e = new xml_element(name, father);
      made = true;
      EXPECT_EQ(e->father(), father);
      e->release();
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    EXPECT_EQ(qv_test::outstanding_allocations(), before) << "failing after " << allowed << " allocations";
  }
  EXPECT_TRUE(made);
  EXPECT_GE(failures, 3);  // the element, its name, its father link
  father->release();
}

// Giving an element a father, or removing a child someone else still holds, records a father
// link. When that cannot be done, nothing changes: a father pointer without its link would
// dangle once the father goes.
TEST(XmlElementOutOfMemory, FatherLinksThatCannotBeKeptChangeNothing) {
  auto* old_father = new xml_element("old");
  auto* new_father = new xml_element("new");
  auto* child = new xml_element(std::string_view("child"), old_father);
  {
    qv_test::failing_allocations failing;
    EXPECT_THROW(child->set_father(new_father), std::bad_alloc);
  }
  EXPECT_EQ(child->father(), old_father);
  new_father->release();  // must leave nothing that names it
  old_father->release();
  EXPECT_EQ(child->father(), nullptr);

  child->release();

  // A child of a parsed tree names its father; removed while someone else holds it, it keeps
  // that link (as a loose one) until the father goes.
  for (int round = 0; round < 2; ++round) {
    qv::xml::xml_ref<xml_element> root;
    {
      qv::xml::xml_dom_parser parser;
      ASSERT_TRUE(parser.create());
      ASSERT_TRUE(parser.parse("<a><b/></a>", -1, true));
      root = parser.result_ref();
    }
    qv::xml::xml_ref<xml_element> held(root->child(0));
    ASSERT_EQ(held->father(), root.get());
    {
      qv_test::failing_allocations failing;
      if (round == 0) {
        EXPECT_THROW(root->remove_child(0), std::bad_alloc);
      } else {
        EXPECT_THROW(root->remove_all_children(), std::bad_alloc);
      }
    }
    EXPECT_EQ(root->child_count(), 1u) << round;
    EXPECT_EQ(held->father(), root.get()) << round;
    ASSERT_EQ(root->ref_count(), 1);
    root.reset();
    EXPECT_EQ(held->father(), nullptr) << round;
  }
}

}  // namespace
