/*
 * Tests the configuration store through its public calls, mostly by saving to and loading from
 * files under a per-test folder from test_prefix and comparing exact bytes or looked-up values.
 * Two helpers build inputs: w turns UTF-8 paths into UTF-16, and utf16le lays text out as
 * little-endian UTF-16 bytes with an optional FF FE mark, the same layout save produces. The
 * table-driven tests run each case on a fresh config and name the case in any failure message.
 */
#include "setup/scriptlib/config_store.h"

#include <gtest/gtest.h>

#include <iterator>

#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace {

std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

std::string utf16le(const std::u16string& text, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Sections come out in the order first set (zeta before alpha) and items in insertion order (b
// before a), not sorted; the '#' value is written as is.
TEST(ConfigStore, SaveWritesUtf16WithMarkInOrder) {
  qv_test::test_prefix prefix;
  qv::config c;
  c.set(u"zeta", u"b", u"2");
  c.set(u"alpha", u"x", u"v#not a comment when saved");
  c.set(u"zeta", u"a", u"1");
  EXPECT_TRUE(c.dirty());
  const std::string path = prefix.path("out.ini");
  ASSERT_TRUE(c.save(w(path)));
  EXPECT_FALSE(c.dirty());
  EXPECT_EQ(qv_test::read_file(path),
            utf16le(u"[zeta]\r\nb=2\r\na=1\r\n\r\n[alpha]\r\nx=v#not a comment when saved\r\n\r\n", true));
}

// The second save of the loaded store must match the first byte for byte, so load then save
// changes nothing, including a non-ASCII value and an empty one.
TEST(ConfigStore, SavedFileLoadsBackIdentical) {
  qv_test::test_prefix prefix;
  qv::config c;
  c.set(u"s1", u"k1", u"v1");
  c.set(u"s1", u"k2", u"\u4e2d\u6587");
  c.set(u"s2", u"k", u"");
  const std::string path = prefix.path("round.ini");
  ASSERT_TRUE(c.save(w(path)));
  qv::config d;
  ASSERT_TRUE(d.load(w(path)));
  ASSERT_EQ(d.section_count(), 2u);
  EXPECT_EQ(d.section_at(0)->name, u"s1");
  EXPECT_EQ(d.section_at(1)->name, u"s2");
  ASSERT_EQ(d.section_at(0)->items.size(), 2u);
  EXPECT_EQ(d.section_at(0)->items[1].first, u"k2");
  EXPECT_EQ(d.get(u"s1", u"k2"), u"\u4e2d\u6587");
  EXPECT_EQ(d.get(u"s2", u"k"), u"");
  EXPECT_FALSE(d.dirty());
  ASSERT_TRUE(d.save(w(prefix.path("again.ini"))));
  EXPECT_EQ(qv_test::read_file(prefix.path("again.ini")), qv_test::read_file(path));
}

// The ANSI case begins with bytes 5B 6D, which do not form a unit below 0x80, so it takes the ANSI
// path. After "[]" no section is open, so its k=v is dropped. One byte is under the two-byte
// minimum and yields zero sections.
TEST(ConfigStore, LoadRules) {
  qv_test::test_prefix prefix;
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> items;  // section, key, value
    std::size_t sections;
  } cases[] = {
      {"ansi without a mark",
       "[main]\r\nk=v#note\r\nname=value=x\r\n",
       {{u"main", u"k", u"v"}, {u"main", u"name", u"value=x"}},
       1},
      {"utf16 with a mark", utf16le(u"[s]\nk=v\n", true), {{u"s", u"k", u"v"}}, 1},
      {"utf16 without a mark", utf16le(u"[s]\r\nk=v\r\n", false), {{u"s", u"k", u"v"}}, 1},
      {"items before a section are dropped", "k=v\n[s]\nx=1\n", {{u"s", u"x", u"1"}}, 1},
      {"last bracket and trailing text", "[a]b] tail\nk=v\n", {{u"a]b", u"k", u"v"}}, 1},
      {"empty brackets are no section", "[]\nk=v\n[s]\n", {}, 1},
      {"lines without '=' are ignored", "[s]\njunk\n=v\nk=\n", {{u"s", u"", u"v"}, {u"s", u"k", u""}}, 1},
      {"a repeated section continues",
       "[s]\na=1\n[t]\n[s]\nb=2\n",
       {{u"s", u"a", u"1"}, {u"s", u"b", u"2"}},
       2},
      {"one byte", "[", {}, 0},
  };
  // Each case rewrites the same file and loads it into a fresh store; every case must load and
  // leave dirty false.
  for (const auto& c : cases) {
    const std::string path = prefix.path("in.ini");
    qv_test::write_file(path, c.bytes);
    qv::config store;
    ASSERT_TRUE(store.load(w(path))) << c.name;
    EXPECT_EQ(store.section_count(), c.sections) << c.name;
    for (const auto& [s, k, v] : c.items) EXPECT_EQ(store.get(s, k), v) << c.name;
    EXPECT_FALSE(store.dirty()) << c.name;
  }
  qv::config missing;
  // A missing file is the one load failure exercised here.
  EXPECT_FALSE(missing.load(w(prefix.path("none.ini"))));
}

// Each reload resets dirty, so every check sees the effect of one change only.
TEST(ConfigStore, DirtyRule) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("d.ini");
  qv_test::write_file(path, "[s]\nk=v\n");
  qv::config c;
  ASSERT_TRUE(c.load(w(path)));
  c.set(u"s", u"k", u"v");
  EXPECT_FALSE(c.dirty()) << "same value";
  c.set(u"s", u"k", u"w");
  EXPECT_TRUE(c.dirty()) << "changed value";
  ASSERT_TRUE(c.load(w(path)));
  c.set(u"s", u"new", u"");
  EXPECT_TRUE(c.dirty()) << "new item";
  ASSERT_TRUE(c.load(w(path)));
  EXPECT_TRUE(c.remove_item(u"s", u"k"));
  // A second removal of the same key returns false and does not clear dirty.
  EXPECT_FALSE(c.remove_item(u"s", u"k"));
  EXPECT_TRUE(c.dirty()) << "removed item";
}

TEST(ConfigStore, RefusesTextsThatWouldPlantEntries) {
  const struct {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  } refused[] = {{u"s", u"k", u"v\r\n[evil]\r\nx=y"},
                 {u"s", u"k", u"v\nx=y"},
                 {u"s", u"k=x", u"v"},
                 {u"s\n", u"k", u"v"},
                 {u"s", u"k\r", u"v"},
                 {u"", u"k", u"v"},
                 // Item lines "[evil]=v" and "[evil=v]" would read back as sections.
                 {u"s", u"[evil]", u"v"},
                 {u"s", u"[evil", u"v]"},
                 {u"s]\nx", u"k", u"v"}};
  // Each refused call runs on a fresh store, which must stay empty and clean, showing a refusal
  // changes nothing.
  for (const auto& r : refused) {
    qv::config c;
    EXPECT_FALSE(c.set(r.section, r.key, r.value)) << platform::utf16_to_utf8(r.value);
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.dirty());
  }
  qv::config c;
  // '=', '#' and brackets in a value are accepted when the key does not start with '['.
  EXPECT_TRUE(c.set(u"s", u"k", u"a=b#c [d]"));
}

TEST(ConfigStore, BracketsInNamesAndKeysRoundTrip) {
  // The loader reads a section name up to the line's last ']', so names holding ']' come back.
  qv_test::test_prefix prefix;
  // Saved headers become "[a]b]", "[]]", "[[x]]" and so on; taking the last ']' recovers each
  // name, e.g. "[][]" gives "][".
  const char16_t* sections[] = {u"a]b", u"]", u"[x]", u"s]]", u"]["};
  qv::config c;
  for (const char16_t* name : sections) ASSERT_TRUE(c.set(name, u"k", name)) << platform::utf16_to_utf8(name);
  // Keys with brackets that cannot read back as a section header.
  ASSERT_TRUE(c.set(u"keys", u"[a", u"b"));
  // "[]=v" has its last ']' at index 1, so it loads as an item with key "[]".
  ASSERT_TRUE(c.set(u"keys", u"[]", u"v"));
  ASSERT_TRUE(c.set(u"keys", u"a]", u"[b]"));
  const std::string path = prefix.path("brackets.ini");
  ASSERT_TRUE(c.save(w(path)));
  qv::config d;
  ASSERT_TRUE(d.load(w(path)));
  // One more section than names, for "keys".
  ASSERT_EQ(d.section_count(), std::size(sections) + 1);
  for (std::size_t i = 0; i < std::size(sections); ++i) {
    EXPECT_EQ(d.section_at(i)->name, sections[i]);
    EXPECT_EQ(d.get(sections[i], u"k"), sections[i]);
  }
  EXPECT_EQ(d.get(u"keys", u"[a"), u"b");
  EXPECT_EQ(d.get(u"keys", u"[]"), u"v");
  EXPECT_EQ(d.get(u"keys", u"a]"), u"[b]");
  ASSERT_TRUE(d.save(w(prefix.path("again.ini"))));
  EXPECT_EQ(qv_test::read_file(prefix.path("again.ini")), qv_test::read_file(path));
}

TEST(ConfigStore, RemovalsKeepLookupsRight) {
  qv::config c;
  c.set(u"a", u"1", u"x");
  c.set(u"b", u"2", u"y");
  c.set(u"c", u"3", u"z");
  // Removing the first section shifts the others down; the lookup of c still works because
  // positions were rebuilt.
  EXPECT_TRUE(c.remove_section(u"a"));
  EXPECT_FALSE(c.has_section(u"a"));
  EXPECT_EQ(c.get(u"c", u"3"), u"z");
  EXPECT_EQ(c.section_at(0)->name, u"b");
  c.clear();
  EXPECT_TRUE(c.empty());
}

}  // namespace
