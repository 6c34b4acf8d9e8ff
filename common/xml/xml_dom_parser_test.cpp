#include "common/xml/xml_dom_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/xml/xml_text.h"
#include "common/xml/xml_writer.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace qv::xml {
namespace {

template <typename Ch>
class XmlDomParser : public ::testing::Test {
 protected:
  using string_type = std::basic_string<Ch>;
  static string_type s(const char* utf8) { return from_utf8<Ch>(utf8); }
};
using char_types = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(XmlDomParser, char_types);

TYPED_TEST(XmlDomParser, TextRunsAroundChildren) {
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<a><b/>x<c/>y</a>", -1, true));
  EXPECT_TRUE(p.root_ended());
  auto* a = p.result();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind(), node_element);
  EXPECT_EQ(a->name(), this->s("a"));
  EXPECT_EQ(a->father(), nullptr);
  ASSERT_EQ(a->child_count(), 2u);
  EXPECT_EQ(a->child(0)->name(), this->s("b"));
  EXPECT_EQ(a->child(1)->name(), this->s("c"));
  EXPECT_EQ(a->child(2), nullptr);
  EXPECT_EQ(a->child(0)->father(), a);
  ASSERT_EQ(a->text_run_count(), 2u);
  EXPECT_EQ(a->text_run(0)->kind(), node_cdata);
  EXPECT_EQ(a->text_run(0)->text(), this->s("x"));
  EXPECT_EQ(a->text_run(1)->text(), this->s("y"));
  EXPECT_TRUE(a->text_in_pieces());
  EXPECT_FALSE(a->pieces_joined());
  EXPECT_EQ(a->text(), this->s("xy"));
  EXPECT_TRUE(a->pieces_joined());
  EXPECT_EQ(a->document(), nullptr);
  EXPECT_TRUE(a->reserved().empty());
  // One reference held by the parser, children one each from their father.
  EXPECT_EQ(a->ref_count(), 1);
  EXPECT_EQ(a->child(0)->ref_count(), 1);
}

TYPED_TEST(XmlDomParser, EntitiesAndCdataJoinIntoOneRun) {
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<a>1&amp;2<![CDATA[<3>]]>\xC3\xA9</a>", -1, true));
  ASSERT_EQ(p.result()->text_run_count(), 1u);
  EXPECT_EQ(p.result()->text(), this->s("1&2<3>\xC3\xA9"));
}

// A run gathered from many pieces: it grows in place, moves when its memory block is full, and
// moves when a converted piece came out shorter than its bytes. Whatever happens, no piece is
// lost or doubled.
TYPED_TEST(XmlDomParser, LongRunFromManyPiecesKeepsEveryPiece) {
  std::string doc = "<a><b/>";
  std::string expected;
  for (int i = 0; i < 30000; ++i) {
    const std::string n = std::to_string(i);
    doc += n + "&lt;" + (i % 7 == 0 ? "\xC3\xA9\n" : "-\n");
    expected += n + "<" + (i % 7 == 0 ? "\xC3\xA9\n" : "-\n");
  }
  doc += "<c/>tail</a>";
  for (std::size_t piece : {doc.size(), std::size_t{1000}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    basic_xml_dom_parser<TypeParam> p;
    ASSERT_TRUE(p.create());
    for (std::size_t at = 0; at < doc.size(); at += piece) {
      const std::size_t n = std::min(piece, doc.size() - at);
      ASSERT_TRUE(p.parse(doc.data() + at, static_cast<std::ptrdiff_t>(n), at + n == doc.size()));
    }
    const auto* a = p.result();
    ASSERT_EQ(a->text_run_count(), 2u);
    EXPECT_TRUE(a->text_run(0)->text() == this->s(expected.c_str()));
    EXPECT_EQ(a->text_run(0)->size_estimate(), this->s(expected.c_str()).size());
    EXPECT_TRUE(a->text_run(1)->text() == this->s("tail"));
    EXPECT_TRUE(a->text() == this->s((expected + "tail").c_str()));
  }
}

TYPED_TEST(XmlDomParser, AttributesInNameOrder) {
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<a zeta='3' alpha='1' mid='&lt;2'/>", -1, true));
  const auto* attrs = p.result()->attributes();
  ASSERT_NE(attrs, nullptr);
  std::vector<std::pair<std::basic_string<TypeParam>, std::basic_string<TypeParam>>> got(attrs->begin(),
                                                                                         attrs->end());
  decltype(got) want = {
      {this->s("alpha"), this->s("1")}, {this->s("mid"), this->s("<2")}, {this->s("zeta"), this->s("3")}};
  EXPECT_EQ(got, want);
  basic_xml_dom_parser<TypeParam> none;
  ASSERT_TRUE(none.create());
  ASSERT_TRUE(none.parse("<a/>", -1, true));
  EXPECT_EQ(none.result()->attributes(), nullptr);
}

TYPED_TEST(XmlDomParser, FedInPieces) {
  const std::string doc = "<root a='1'><item>hello world</item><item/></root>";
  for (std::size_t cut = 1; cut < doc.size(); ++cut) {
    basic_xml_dom_parser<TypeParam> p;
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(p.parse(doc.data(), static_cast<std::ptrdiff_t>(cut), false)) << cut;
    ASSERT_TRUE(p.parse(doc.data() + cut, static_cast<std::ptrdiff_t>(doc.size() - cut), true)) << cut;
    ASSERT_NE(p.result(), nullptr);
    EXPECT_EQ(p.result()->xml(), "<root  a='1' ><item >hello world</item><item /></root>") << cut;
  }
}

// Between two pieces the tree shows what has been read so far, and a parsed tree can be
// changed afterwards like any other (its lists then leave the parse's memory).
TYPED_TEST(XmlDomParser, PartialTreeVisibleBetweenPiecesAndEditableAfter) {
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<root>x<a/><b>t</b>", -1, false));
  auto* root = p.result();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->child_count(), 2u);
  EXPECT_EQ(root->child(1)->text(), this->s("t"));
  EXPECT_EQ(root->text(), this->s("x"));
  ASSERT_TRUE(p.parse("y<c/>z</root>", -1, true));
  EXPECT_EQ(p.result(), root);
  EXPECT_EQ(root->child_count(), 3u);
  EXPECT_EQ(root->text_run_count(), 3u);
  EXPECT_EQ(root->text(), this->s("xyz"));

  basic_xml_dom_parser<TypeParam> other;
  ASSERT_TRUE(other.create());
  ASSERT_TRUE(other.parse("<d><e/></d>", -1, true));
  EXPECT_TRUE(root->add_child(other.result()));
  root->remove_child(0);
  root->child(0)->add_text_run(this->s("!"));
  EXPECT_EQ(root->xml(), "<root >xyz<b >t!</b><c /><d ><e /></d></root>");
  other.create();  // the other parser lets go of its tree; root still holds <d>
  EXPECT_EQ(root->xml(), "<root >xyz<b >t!</b><c /><d ><e /></d></root>");
}

// Elements of one name share it within a parse: renaming one renames only that one, and the
// names stay with elements that outlive their parser and its later parses.
TYPED_TEST(XmlDomParser, SharedNamesStayPerElement) {
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<r><a/><a/><a/></r>", -1, true));
  xml_ref<basic_xml_element<TypeParam>> kept(p.result()->child(2));
  p.result()->child(0)->set_name(this->s("b"));
  EXPECT_EQ(p.result()->xml(), "<r ><b /><a /><a /></r>");
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<a><c/></a>", -1, true));
  EXPECT_EQ(p.result()->xml(), "<a ><c /></a>");
  p.create();
  EXPECT_EQ(kept->name(), this->s("a"));
  kept->set_name(this->s("renamed"));
  EXPECT_EQ(kept->xml(), "<renamed />");
}

TYPED_TEST(XmlDomParser, MalformedInputFailsAndLeavesNoTree) {
  const char* bad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a x='1' x='2'/>",
      "<a/><b/>",
      "text",
      "<a>&undefined;</a>",
      "<a>\xFF\xFE</a>",
      "<?xml version='1.0' encoding='x-unknown'?><a/>",
      "<?xml version='1.0' encoding='GB2312'?><a/>",
      "<a><b><c></c></b>",
  };
  for (const char* text : bad) {
    basic_xml_dom_parser<TypeParam> p;
    ASSERT_TRUE(p.create());
    EXPECT_FALSE(p.parse(text, -1, true)) << text;
    EXPECT_EQ(p.result(), nullptr) << text;
    EXPECT_NE(p.error_code(), 0) << text;
    EXPECT_STRNE(p.error_string(), "") << text;
  }
  basic_xml_dom_parser<TypeParam> never_created;
  EXPECT_FALSE(never_created.parse("<a/>", -1, true));
  // More bytes for a finished parse fail but leave its tree alone.
  basic_xml_dom_parser<TypeParam> finished;
  ASSERT_TRUE(finished.create());
  ASSERT_TRUE(finished.parse("<a/>", -1, true));
  EXPECT_FALSE(finished.parse("<b/>", -1, true));
  ASSERT_NE(finished.result(), nullptr);
  EXPECT_EQ(finished.result()->name(), this->s("a"));
}

TYPED_TEST(XmlDomParser, Gb2312DocumentsParse) {
  // "中文" in code page 936.
  const std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?><a t='\xD6\xD0'>\xD6\xD0\xCE\xC4</a>";
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true));
  EXPECT_EQ(p.result()->text(), this->s("\xE4\xB8\xAD\xE6\x96\x87"));
  EXPECT_EQ(*p.result()->attribute(this->s("t")), this->s("\xE4\xB8\xAD"));
}

TYPED_TEST(XmlDomParser, CreateDiscardsThePreviousTree) {
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse("<a><b/></a>", -1, true));
  auto kept = p.result_ref();
  EXPECT_EQ(kept->ref_count(), 2);
  ASSERT_TRUE(p.create());
  EXPECT_EQ(p.result(), nullptr);
  EXPECT_EQ(kept->ref_count(), 1);
  EXPECT_EQ(kept->child_count(), 1u);
  // Abandoning a parse half way releases the open elements.
  ASSERT_TRUE(p.parse("<x><y><z>t", -1, false));
  ASSERT_NE(p.result(), nullptr);
  ASSERT_TRUE(p.create());
  EXPECT_EQ(p.result(), nullptr);
}

TYPED_TEST(XmlDomParser, LoadFromFile) {
  qv_test::test_prefix prefix;
  // Larger than a few blocks, with a character split across block borders.
  std::string big = "<list>";
  for (int i = 0; i < 3000; ++i) big += "<item n='" + std::to_string(i) + "'>\xE4\xB8\xAD</item>";
  big += "</list>";
  qv_test::write_file(prefix.path("big.xml"), big);
  qv_test::write_file(prefix.path("truncated.xml"), big.substr(0, big.size() - 3));
  qv_test::write_file(prefix.path("bad.xml"), "<a><b></a>");
  qv_test::write_file(prefix.path("empty.xml"), "");
  const auto path = [&](const char* name) { return platform::utf8_to_utf16(prefix.path(name)); };

  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.load_from_file(path("big.xml")));
  auto* root = p.result();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->child_count(), 3000u);
  // Written back, "<list >" has one space more and each "<item  n=... >" two.
  EXPECT_EQ(root->xml().size(), big.size() + 1 + 3000 * 2);
  ASSERT_NE(root->document(), nullptr);
  EXPECT_EQ(root->document()->kind(), node_document);
  EXPECT_EQ(root->document()->path(), path("big.xml"));
  EXPECT_EQ(root->document()->encoding(), "utf-8");
  EXPECT_EQ(root->child(2999)->document(), root->document());
  EXPECT_EQ(root->document()->ref_count(), 3001);

  for (const char* name : {"truncated.xml", "bad.xml", "empty.xml", "missing.xml"}) {
    EXPECT_FALSE(p.load_from_file(path(name))) << name;
    EXPECT_EQ(p.result(), nullptr) << name;
  }
  EXPECT_FALSE(p.load_from_file(platform::utf8_to_utf16(prefix.root())));
}

// Depth costs heap, never call stack: parse, measure, write and free a very deep tree.
TYPED_TEST(XmlDomParser, DeepNesting) {
  constexpr int depth = 200000;
  std::string doc;
  doc.reserve(depth * 8);
  for (int i = 0; i < depth; ++i) doc += "<e>";
  doc += "x";
  for (int i = 0; i < depth; ++i) doc += "</e>";
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true));
  auto root = p.result_ref();
  p.create();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->ref_count(), 1);
  // Per element: name 1 + 4; the innermost adds its run "x".
  EXPECT_EQ(root->size_estimate(), depth * 5u + 1u);
  std::string compact = root->xml();
  EXPECT_EQ(compact.size(), depth * std::string("<e ></e>").size() + 1);
  EXPECT_EQ(compact.substr(0, 8), "<e ><e >");
  // Formatted text grows with the square of the depth: refused instead of allocated.
  std::string formatted = "unchanged";
  EXPECT_FALSE(write_formatted(*root, 0, line_end_style::line_feed, formatted));
  EXPECT_TRUE(formatted.empty());
  EXPECT_TRUE(root->format_xml(0).empty());
  // A wrong close deep inside also unwinds cleanly.
  std::string broken = doc;
  broken.replace(depth * 3 + 1, 4, "</f>");
  ASSERT_TRUE(p.create());
  EXPECT_FALSE(p.parse(broken.data(), static_cast<std::ptrdiff_t>(broken.size()), true));
  EXPECT_EQ(p.result(), nullptr);
}

// Fed in small blocks as files are, a deep document shows its open elements' text after each
// block without that costing a walk over the whole depth every time (that would take long).
TYPED_TEST(XmlDomParser, DeepDocumentInSmallPieces) {
  constexpr int depth = 100000;
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<e>t";
  for (int i = 0; i < depth; ++i) doc += "</e>";
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  constexpr std::size_t piece = 64;
  for (std::size_t at = 0; at < doc.size(); at += piece) {
    std::size_t n = std::min(piece, doc.size() - at);
    ASSERT_TRUE(p.parse(doc.data() + at, static_cast<std::ptrdiff_t>(n), at + n == doc.size())) << at;
    if (at == 16 * piece) {
      // 1024 bytes in: 256 open elements, each with its run "t". An element joins its father
      // when it ends.
      ASSERT_NE(p.result(), nullptr);
      EXPECT_EQ(p.result()->text(), this->s("t"));
      EXPECT_EQ(p.result()->child_count(), 0u);
    }
  }
  auto root = p.result_ref();
  p.create();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->xml().size(), depth * std::string("<e >t</e>").size());
}

// Big trees reuse the memory of earlier ones: each must come out exactly as its document.
TYPED_TEST(XmlDomParser, BigTreesOneAfterAnotherAreIntact) {
  for (int round = 0; round < 3; ++round) {
    std::string doc = "<list >";
    for (int i = 0; i < 40000; ++i) {
      doc += "<item  n='" + std::to_string(i * (round + 1)) + "' >text " + std::to_string(round) + "</item>";
    }
    doc += "</list>";
    basic_xml_dom_parser<TypeParam> p;
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(p.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true));
    EXPECT_EQ(p.result()->xml(), doc) << round;
  }
}

TYPED_TEST(XmlDomParser, FormattedDeepTreeWithinLimits) {
  constexpr int depth = 3000;
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<e>";
  for (int i = 0; i < depth; ++i) doc += "</e>";
  basic_xml_dom_parser<TypeParam> p;
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(p.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true));
  std::string text = p.result()->format_xml(0);
  // Every element but the innermost opens and closes on its own line with its depth in tabs.
  const std::size_t tabs = std::size_t{depth - 1} * (depth - 1);  // 2 * (0 + ... + depth-2) + depth-1
  const std::size_t marks = std::size_t{depth - 1} * (4 + 5) + 5;
  EXPECT_EQ(text.size(), tabs + marks);
  EXPECT_EQ(text.substr(text.size() - 5), "</e>\n");
}

}  // namespace
}  // namespace qv::xml

#include "platform/thread.h"

namespace qv::xml {
namespace {

// A tree built on a worker and handed to another thread; references dropped on both sides.
TEST(XmlDomParserThreads, TreesCrossThreads) {
  std::string doc = "<r>";
  for (int i = 0; i < 2000; ++i) doc += "<e a='1'>t</e>";
  doc += "</r>";
  xml_ref<wxml_element> root;
  {
    platform::thread worker([&] {
      wxml_dom_parser p;
      if (p.create() && p.parse(doc.data(), -1, true)) root = p.result_ref();
    });
    worker.join();
  }
  ASSERT_TRUE(root);
  ASSERT_EQ(root->child_count(), 2000u);
  std::vector<xml_ref<wxml_element>> half;
  for (std::size_t i = 0; i < 1000; ++i) half.emplace_back(root->child(i));
  platform::thread other([&half] { half.clear(); });
  root->remove_all_children();
  other.join();
  EXPECT_EQ(root->child_count(), 0u);
  EXPECT_EQ(root->xml(), "<r />");
}

// A parsed <r> with 400 children, each held in one of two halves and then removed from r: the
// children still name r as their father, though r no longer holds them.
struct removed_halves {
  xml_ref<xml_element> root;
  std::vector<xml_ref<xml_element>> odd, even;
};
removed_halves parse_and_remove_children() {
  std::string doc = "<r>";
  for (int i = 0; i < 400; ++i) doc += "<e/>";
  doc += "</r>";
  xml_dom_parser p;
  EXPECT_TRUE(p.create());
  EXPECT_TRUE(p.parse(doc.data(), -1, true));
  removed_halves out;
  out.root = p.result_ref();
  for (std::size_t i = 0; i < out.root->child_count(); ++i) {
    (i % 2 ? out.odd : out.even).emplace_back(out.root->child(i));
  }
  out.root->remove_all_children();
  return out;
}

// Runs `here` on this thread and `there` on another, let go at the same moment.
void at_once(const std::function<void()>& here, const std::function<void()>& there) {
  std::atomic<bool> go{false};
  platform::thread other([&] {
    while (!go) std::this_thread::yield();
    there();
  });
  go = true;
  here();
  other.join();
}

// Removed siblings dropped on two threads at once both leave their father's loose links; those
// must come out whole (ThreadSanitizer sees it otherwise, and the father's end would walk them).
TEST(XmlDomParserThreads, SiblingsDroppedOnTwoThreadsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    removed_halves t = parse_and_remove_children();
    ASSERT_TRUE(t.root);
    at_once([&] { t.even.clear(); }, [&] { t.odd.clear(); });
    EXPECT_EQ(t.root->xml(), "<r />");
  }
}

// A father dropped on one thread while children it lost are dropped on another: those still
// held afterwards must not point at it.
TEST(XmlDomParserThreads, FatherAndRemovedChildrenDroppedOnTwoThreadsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    removed_halves t = parse_and_remove_children();
    ASSERT_TRUE(t.root);
    at_once([&] { t.root.reset(); }, [&] { t.odd.clear(); });
    for (const auto& e : t.even) ASSERT_EQ(e->father(), nullptr);
  }
}

}  // namespace
}  // namespace qv::xml
