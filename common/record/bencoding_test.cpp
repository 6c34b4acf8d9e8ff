/*
 * Tests the bencoding var: how each kind encodes, parsing with blanks between tokens, failure on
 * malformed, truncated or too-deep input, the kind-changing accessors, and random round trips.
 * Most tests are table-driven, with the row's name or input text streamed into the failure
 * message. The random tests use fixed seeds, so their inputs repeat from run to run.
 */
#include "common/record/bencoding.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace bencoding {
namespace {

// Built through operator[], so d becomes a dictionary; the keys go in out of order, and encoding
// must still write hash, mac, serial.
var machine_record() {
  var d;
  d["mac"] = var("001122334455");
  d["serial"] = var("WD-123");
  d["hash"] = var("A1Z");
  return d;
}

TEST(Bencoding, Serialises) {
  var list;
  list.list().push_back(var(1));
  list.list().push_back(var("x"));
  list.list().push_back(var());  // an empty value writes nothing
  var nested;
  // Calling list() on the new entry makes b an empty list, encoded le, rather than an empty value
  // that would write nothing.
  nested["b"].list();
  // Chained indexing turns the new entry a into a dictionary as well, giving d1:ad1:zi0ee.
  nested["a"]["z"] = var(0);
  const struct {
    const char* name;
    var value;
    std::string text;
  } rows[] = {
      {"keys in byte order", machine_record(), "d4:hash3:A1Z3:mac12:0011223344556:serial6:WD-123e"},
      {"negative integer", var(-5), "i-5e"},
      {"extreme integer", var(var::integer_t{INT64_MIN}), "i-9223372036854775808e"},
      {"empty string", var(""), "0:"},
      {"bytes with zero", var(std::string("a\0b", 3)), std::string("3:a\0b", 5)},
      {"empty", var(), ""},
      {"list", list, "li1e1:xe"},
      {"nested", nested, "d1:ad1:zi0ee1:blee"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(encode(r.value), r.text) << r.name;
  }
  // Key order is by unsigned byte value.
  var high;
  // std::string compares through char_traits<char>, which orders bytes as unsigned char even where
  // char is signed, so the 0xFF key sorts after a.
  high["\xFF"] = var(1);
  high["a"] = var(2);
  EXPECT_EQ(encode(high), "d1:ai2e1:\xFFi1ee");
}

// list() is called before the loop so that ints({}) is an empty list (le) rather than an empty
// value.
var ints(std::initializer_list<int> v) {
  var l;
  l.list();
  for (int i : v) l.list().push_back(var(i));
  return l;
}

TEST(Bencoding, ParsesWithBlanksBetweenTokens) {
  var first_wins;
  // Expected result for the duplicate-key row below: the first value for key a is kept and the
  // second is dropped.
  first_wins["a"] = var(1);
  const struct {
    const char* text;
    var expected;
  } rows[] = {
      {"l i1e i2e e", ints({1, 2})},
      {"  i42e", var(42)},
      {"i -7 e", var(-7)},
      {"4: a b", var(" a b")},  // nothing skipped inside the bytes
      {"0:", var("")},
      {"le", ints({})},
      {"d 4:hash 3:A1Z 3:mac 12:001122334455 6:serial 6:WD-123 e", machine_record()},
      {"d1:ai1e1:ai2ee", first_wins},
      {"i9223372036854775807e", var(var::integer_t{INT64_MAX})},
      {"i1etrailing", var(1)},
  };
  for (const auto& r : rows) {
    // Starting from a string shows that a successful decode replaces earlier content instead of
    // merging into it.
    var v("previous content");
    EXPECT_TRUE(decode(r.text, v)) << r.text;
    EXPECT_EQ(v, r.expected) << r.text;
  }
}

TEST(Bencoding, MalformedInputFailsTheStreamWithoutThrowing) {
  // Covers missing bytes, unclosed containers, non-string keys, negative or overlong lengths and
  // integers, and a lone zero byte.
  const std::string bad[] = {
      "",
      "   ",
      "x",
      "e",
      "5:abc",
      "i12",
      "i1x",
      "ie",
      "i-e",
      "i99999999999999999999e",
      "l",
      "li1e",
      "li1ex",
      "d",
      "d1:a",
      "d1:ai1e",
      "di1ei2ee",
      "d-1:ae",
      "1a",
      "99999999999999999999:x",
      "4294967296:x",
      "d1:a 5:ab",
      std::string(1, '\0'),
  };
  for (const auto& text : bad) {
    std::istringstream is(text);
    var v;
    // The stream is set to throw on failure, so this checks that no exception escapes operator>>
    // even then, while fail() must still report the error.
    is.exceptions(std::ios::failbit | std::ios::badbit);
    EXPECT_NO_THROW(is >> v) << text;
    EXPECT_TRUE(is.fail()) << text;
  }
}

TEST(Bencoding, FailureKeepsWhatWasBuilt) {
  var v;
  // The list keeps the two integers read before x.
  EXPECT_FALSE(decode("l i1e i2e x", v));
  EXPECT_EQ(v, ints({1, 2}));
  EXPECT_FALSE(decode("d1:ai1e1:bi2", v));
  EXPECT_EQ(v.type(), var::type_dictionary);
  EXPECT_EQ(v.count("a"), 1u);
  EXPECT_EQ(v.count("b"), 0u);
  // v is reused, so the earlier dictionary is replaced; the result keeps the integer kind but ends
  // as 0, not 5.
  EXPECT_FALSE(decode("i5x", v));
  EXPECT_EQ(v, var(0));
}

TEST(Bencoding, NestingDepthIsBounded) {
  var v;
  // Exactly max_parse_depth nested lists still parse; 100000 unclosed lists must fail without
  // exhausting the stack, and two levels too deep fail even when every list is closed.
  std::string ok = std::string(max_parse_depth, 'l') + std::string(max_parse_depth, 'e');
  EXPECT_TRUE(decode(ok, v));
  std::string deep = std::string(100000, 'l');
  EXPECT_FALSE(decode(deep, v));
  EXPECT_FALSE(decode(std::string(max_parse_depth + 2, 'l') + std::string(max_parse_depth + 2, 'e'), v));
}

TEST(Bencoding, AccessRules) {
  var v("text");
  EXPECT_EQ(v.integer(), 0);  // a mistyped read resets to the asked kind
  EXPECT_EQ(v.type(), var::type_integer);
  v.integer() = 9;
  EXPECT_TRUE(v.list().empty());
  EXPECT_EQ(v.type(), var::type_list);

  var d;
  EXPECT_EQ(d.count("k"), 0u);
  EXPECT_EQ(d.type(), var::type_empty);  // count does not change the value
  EXPECT_EQ(d["k"].string(), "");        // index inserts an empty entry
  EXPECT_EQ(d.count("k"), 1u);
  EXPECT_EQ(d.type(), var::type_dictionary);

  var copy = d;
  copy["k"].string() = "changed";
  EXPECT_EQ(d["k"].string(), "");  // copies are deep
  EXPECT_EQ(copy["k"].string(), "changed");
}

var random_var(std::mt19937& rng, int depth) {
  // Past depth 3 only integers and strings are picked, which ends the recursion.
  switch (depth > 3 ? rng() % 2 : rng() % 4) {
    case 0:
      // rng() minus 2^31 lies in [-2^31, 2^31 - 1]; times 977 it stays far inside int64 and takes
      // both signs.
      return var(static_cast<var::integer_t>(static_cast<std::int64_t>(rng()) - (1LL << 31)) * 977);
    case 1: {
      std::string s(rng() % 12, '\0');
      for (auto& c : s) c = static_cast<char>(rng());
      return var(s);
    }
    case 2: {
      var l;
      l.list();
      for (unsigned n = rng() % 4; n > 0; --n) l.list().push_back(random_var(rng, depth + 1));
      return l;
    }
    default: {
      var d;
      // dictionary() first, so a zero-entry pick still encodes as de; keys come from a to e, so
      // repeats overwrite and the entry count can fall below n.
      d.dictionary();
      for (unsigned n = rng() % 4; n > 0; --n)
        d[std::string(1, static_cast<char>('a' + rng() % 5))] = random_var(rng, depth + 1);
      return d;
    }
  }
}

TEST(Bencoding, RandomValuesRoundTripAndEveryTruncationFails) {
  std::mt19937 rng(99);
  for (int i = 0; i < 1000; ++i) {
    var original = random_var(rng, 0);
    const std::string text = encode(original);
    var back;
    ASSERT_TRUE(decode(text, back)) << text;
    ASSERT_EQ(back, original);
    // Every proper prefix, from the empty string up, must fail to decode.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      var partial;
      ASSERT_FALSE(decode(text.substr(0, cut), partial)) << text.substr(0, cut);
    }
  }
}

TEST(Bencoding, RandomBytesNeverCrash) {
  std::mt19937 rng(4242);
  // The alphabet has two spaces to make blanks common; sizeof alphabet - 1 leaves out the
  // terminating zero.
  const char alphabet[] = "ilde0123456789:-  x";
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s(rng() % 40, '\0');
    // Half fully random, half from the token alphabet so that deep structures occur.
    for (auto& c : s) c = (i % 2) ? static_cast<char>(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
    var v;
    if (decode(s, v)) {
      ++parsed;
      // Whatever parsed re-encodes to something that parses to the same value.
      var again;
      ASSERT_TRUE(decode(encode(v), again));
      ASSERT_EQ(again, v);
    }
  }
  // Guards against the test passing only because nothing ever parsed.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace bencoding
