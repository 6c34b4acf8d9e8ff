// Runs xml_test.lua through the real script runtime with only the XML classes registered (their
// own registration, without the rest of the installer library). The same file runs through the
// whole registration table as LuaFile.xml_test (qv_lua_tests).
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "QVFSIO.h"
#include "QVLuaRuntime.h"
#include "setup/scriptlib/xml_registration.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

class XmlScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVFS_Init(), 0);
    env_ = QVLRT_GetEnv(0);
    ASSERT_NE(env_, nullptr);
    Tovrin::ORN::RegisterXmlClasses(env_);
    runtime_ = QVLRT_GetRuntime(env_, 0);
    L_ = QVLRT_GetLuaState(runtime_);
    ASSERT_NE(L_, nullptr);
    lua_pushstring(L_, prefix_.root().c_str());
    lua_setglobal(L_, "temp_dir");
  }
  void TearDown() override {
    // The runtime keeps its state for the next user: take back what a script run set here.
    lua_pushnil(L_);
    lua_setglobal(L_, "take_script_errors");
    lua_gc(L_, LUA_GCCOLLECT, 0);
    QVLRT_ReleaseRunTime(runtime_);
    QVLRT_ReleaseEnv(env_);
    QVFS_Uninit();
  }

  qv_test::test_prefix prefix_;
  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME runtime_ = nullptr;
  lua_State* L_ = nullptr;
};

// Every result of `code` as text: nil, true, false, numbers, strings in quotes; "none" for no
// results, "error: ..." when it raised.
std::string results_of(lua_State* L, const std::string& code) {
  const int top = lua_gettop(L);
  if (luaL_loadstring(L, ("return " + code).c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    std::string error = std::string("error: ") + lua_tostring(L, -1);
    lua_settop(L, top);
    return error;
  }
  std::string out;
  for (int i = top + 1; i <= lua_gettop(L); ++i) {
    if (!out.empty()) out += ", ";
    switch (lua_type(L, i)) {
      case LUA_TNIL:
        out += "nil";
        break;
      case LUA_TBOOLEAN:
        out += lua_toboolean(L, i) ? "true" : "false";
        break;
      case LUA_TNUMBER:
        out += lua_tostring(L, i);
        break;
      case LUA_TSTRING:
        out += std::string("\"") + lua_tostring(L, i) + "\"";
        break;
      default:
        out += luaL_typename(L, i);
    }
  }
  lua_settop(L, top);
  return out.empty() ? "none" : out;
}

// Each method called on anything but an object of its class (another XML class, the other
// character width, a number, nil, a table, an object the collector already emptied) gives the
// result the method gives on failure, and changes nothing.
TEST_F(XmlScript, WrongSelfPerMethodGivesItsDocumentedResult) {
  ASSERT_EQ(luaL_dostring(L_,
                          "f = GetObject('Tovrin.ORN.Xml.Factory') "
                          "e = f:create_element('e') w = f:create_element_utf16('w') "
                          "e2 = f:create_element('e2') w2 = f:create_element_utf16('w2') "
                          "p = f:create_dom_parser() p2 = f:create_dom_parser2_utf16() "
                          "s = f:create_sax_parser() "
                          "dead_e = f:create_element('d') dead_e:__gc() "
                          "dead_p = f:create_dom_parser() dead_p:__gc() "
                          "dead_s = f:create_sax_parser() dead_s:__gc() "
                          "missing = temp_dir .. '/missing.xml'"),
            0)
      << lua_tostring(L_, -1);
  struct row {
    const char* call;  // method and arguments, called as X.call with the wrong self first
    const char* expected;
  };
  const row element_rows[] = {
      {"GetHandle()", "nil"},
      {"get_child_element_count()", "0"},
      {"get_child_element(0)", "nil"},
      {"get_father()", "nil"},
      {"select_first_node_value('a')", "false, \"\""},
      {"select_first_node('a')", "false, nil"},
      {"get_first_child_element('a')", "none"},
      {"get_name()", "nil"},
      {"get_attribute_value('a')", "nil"},
      {"get_attr_list()", "nil"},
      {"get_value()", "nil"},
      {"write_utf8_xml_file(missing)", "false"},
      {"get_utf8_xml()", "nil"},
      {"get_format_utf8_xml(1, 'newline')", "nil"},
      {"add_child_element(CHILD)", "false"},
      {"set_attribute('a', 'b')", "false"},
      {"clean_attibute()", "none"},
      {"set_name('n')", "none"},
      {"set_value('v')", "none"},
      {"remove_child_element(0)", "none"},
      {"set_father(CHILD)", "none"},
      {"clean_child_elements()", "none"},
      {"__gc()", "none"},
  };
  const row parser_rows[] = {
      {"create()", "false"},      {"load_from_file(missing)", "false"},
      {"parse('<a/>')", "false"}, {"get_result()", "nil"},
      {"destroy()", "none"},      {"__gc()", "none"},
  };
  const row sax_rows[] = {
      {"Create()", "false"},
      {"Destroy()", "none"},
      {"ParseBuffer('<a/>')", "false"},
      {"ParseFile(missing)", "false"},
      {"StopParser()", "false"},
      {"GetErrorCode()", "0"},
      {"GetErrorString()", "nil"},
      {"SetStartElementHandler(function() end)", "none"},
      {"SetEndElementHandler(function() end)", "none"},
      {"SetCharacterDataHandler(function() end)", "none"},
      {"SetProcessingInstructionHandler(function() end)", "none"},
      {"SetCommentHandler(function() end)", "none"},
      {"SetStartCdataSectionHandler(function() end)", "none"},
      {"SetEndCdataSectionHandler(function() end)", "none"},
      {"SetDefaultHandler(function() end, true)", "none"},
      {"SetExternalEntityRefHandler(function() end)", "none"},
      {"SetStartNamespaceDeclHandler(function() end)", "none"},
      {"SetEndNamespaceDeclHandler(function() end)", "none"},
      {"SetXmlDeclHandler(function() end)", "none"},
      {"SetStartDoctypeDeclHandler(function() end)", "none"},
      {"SetEndDoctypeDeclHandler(function() end)", "none"},
      {"__gc()", "none"},
  };
  struct table {
    const char* object;  // an object of the class, to reach its methods
    const char* child;   // an element argument of the class's own kind
    std::vector<const char*> wrong_selves;
    const row* rows;
    std::size_t count;
  };
  const table tables[] = {
      {"e", "e2", {"w", "p", "s", "42", "nil", "{}", "dead_e"}, element_rows, std::size(element_rows)},
      {"w", "w2", {"e", "p2", "s", "'w'", "nil", "dead_e"}, element_rows, std::size(element_rows)},
      {"p", "e2", {"p2", "e", "s", "42", "nil", "dead_p"}, parser_rows, std::size(parser_rows)},
      {"p2", "w2", {"p", "w", "s", "true", "nil", "dead_p"}, parser_rows, std::size(parser_rows)},
      {"s", "e2", {"p", "e", "42", "nil", "{}", "dead_s"}, sax_rows, std::size(sax_rows)},
  };
  for (const table& t : tables) {
    for (std::size_t i = 0; i < t.count; ++i) {
      std::string call = t.rows[i].call;
      if (const auto at = call.find("CHILD"); at != std::string::npos) call.replace(at, 5, t.child);
      const std::string method = call.substr(0, call.find('('));
      const std::string args = call.substr(call.find('(') + 1);
      for (const char* wrong : t.wrong_selves) {
        const std::string code =
            std::string(t.object) + "." + method + "(" + wrong + (args == ")" ? "" : ", ") + args;
        EXPECT_EQ(results_of(L_, code), t.rows[i].expected) << code;
      }
    }
  }
  // Nothing was changed through a wrong self; the objects still work.
  EXPECT_EQ(results_of(L_, "e:get_name(), w:get_name(), e2:get_father(), e:get_child_element_count()"),
            "\"e\", \"w\", nil, 0");
  EXPECT_EQ(results_of(L_, "p:create(), p:parse('<a/>'), p:get_result():get_name()"), "true, true, \"a\"");
  EXPECT_EQ(results_of(L_, "s:Create(), s:ParseBuffer('<a/>')"), "true, true");
  // The expat version needs no parser.
  EXPECT_EQ(results_of(L_, "s.GetExpatVersion(42) == s:GetExpatVersion()"), "true");
  // The factory's methods need no self, like every factory of the binding kit.
  EXPECT_EQ(results_of(L_, "f.create_dom_parser() ~= nil, f.create_sax_parser(42) ~= nil"), "true, true");
}

TEST_F(XmlScript, LuaCases) {
  const qv_test::lua_file_result r = qv_test::run_lua_tests_in(L_, QV_XML_TEST_LUA);
  EXPECT_GE(r.tests.size(), 10u);
  qv_test::expect_passed(QV_XML_TEST_LUA, r);
}

}  // namespace
