// The XML script classes when C++ allocation fails: every allocating method gives its failure
// result and the script goes on. This program replaces operator new (tests/support) so that a
// test can make allocations throw std::bad_alloc; the script runtime is not affected.
#include <gtest/gtest.h>

#include <string>

#include "QVLuaRuntime.h"
#include "setup/scriptlib/xml_registration.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/script_runtime.h"

namespace {

TEST(XmlOutOfMemory, AllocatingMethodsGiveTheirFailureResult) {
  qv_test::script_runtime r;
  Tovrin::ORN::RegisterXmlClasses(r.env);
  // Texts longer than any short-string buffer, so that every copy allocates.
  ASSERT_EQ(luaL_dostring(r.L,
                          "f = GetObject('Tovrin.ORN.Xml.Factory') long = string.rep('x', 40) "
                          "w = f:create_element_utf16('wide_element_with_a_long_name') "
                          "w:set_attribute('a', long) w:set_value(long) "
                          "n = f:create_element('narrow') n:set_attribute('a', long) "
                          "n2 = f:create_element('second') d = f:create_dom_parser() d:create() "
                          "s = f:create_sax_parser() s:Create() "
                          "ends = 0 s:SetEndElementHandler(function() ends = ends + 1 end)"),
            0)
      << lua_tostring(r.L, -1);
  struct row {
    const char* code;
    const char* expected;
  };
  const row rows[] = {
      {"f:create_element('x')", "nil"},
      {"f:create_element_utf16('x')", "nil"},
      {"f:create_dom_parser()", "nil"},
      {"(function() w:set_name('renamed_with_a_long_name') return w:get_name() end)()", "nil"},  // both fail
      {"w:set_attribute('c_attribute_with_a_long_name', long)", "false"},
      {"w:get_attribute_value('a')", "nil"},
      {"w:get_attr_list()", "nil"},
      {"w:get_value()", "nil"},
      {"n:get_utf8_xml()", "nil"},
      {"n:get_format_utf8_xml(1, '  ')", "nil"},
      {"select('#', w:select_first_node_value('a'))", "2"},
      {"(select(2, w:select_first_node_value('a')))", ""},
      {"select('#', w:get_first_child_element('none'))", "0"},
      {"f:create_dom_parser2_utf16()", "nil"},
      {"f:create_sax_parser()", "nil"},
      {"n:GetHandle()", "nil"},  // the first handle enters the element in the registry
      {"select('#', n2:set_father(n))", "0"},
      {"d:load_from_file(long)", "false"},
      {"d:parse('<a b=\\'' .. long .. '\\'/>')", "false"},
      {"select('#', s:SetEndElementHandler(function() end))", "0"},  // the old handler stays
      {"s:ParseFile(long)", "false"},
  };
  for (const row& x : rows)
    EXPECT_EQ(r.eval_within<qv_test::failing_allocations>(x.code, "tostring"), x.expected) << x.code;
  // Nothing was changed by the failed setters, and everything works again afterwards.
  ASSERT_EQ(luaL_dostring(r.L,
                          "return w:get_name(), w:get_attribute_value('c_attribute_with_a_long_name'), "
                          "n:get_utf8_xml()"),
            0);
  EXPECT_STREQ(lua_tostring(r.L, -3), "wide_element_with_a_long_name");
  EXPECT_TRUE(lua_isnil(r.L, -2));
  EXPECT_NE(std::string(lua_tostring(r.L, -1)).find("narrow"), std::string::npos);
  lua_settop(r.L, 0);
  ASSERT_EQ(luaL_dostring(r.L,
                          "n2:set_father(n) d:create() local ok = d:parse('<a b=\\'' .. long .. '\\'/>') "
                          "s:ParseBuffer('<x><y/></x>') "
                          "return n2:get_father() ~= nil, ok, ends, n:GetHandle() ~= nil"),
            0)
      << lua_tostring(r.L, -1);
  EXPECT_TRUE(lua_toboolean(r.L, -4)) << "set_father";
  EXPECT_TRUE(lua_toboolean(r.L, -3)) << "parse";
  EXPECT_EQ(lua_tonumber(r.L, -2), 2) << "the end-element handler set before";
  EXPECT_TRUE(lua_toboolean(r.L, -1)) << "GetHandle";
  lua_settop(r.L, 0);
}

}  // namespace
