// The argument readers and push helpers, row by row: good values, other types, missing
// arguments, and the numbers that need a defined conversion.
#include "setup/binding/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "setup/binding/push.h"

namespace {

using namespace qv::binding;

// Shared edge values for the conversion tables below.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One argument as a script could pass it; `none` leaves the slot missing.
enum class kind { none, nil, boolean_true, boolean_false, number, string, table, function };
// One row's argument: `n` is read only for kind::number and `s` only for kind::string.
struct arg {
  kind k;
  double n = 0;
  const char* s = "";
};

// Owns a fresh Lua state for one test and closes it when the test ends.
struct lua_state {
  lua_State* L = luaL_newstate();
  ~lua_state() { lua_close(L); }
  // Pushes the argument as slot 1 (and nothing for `none`).
  void set(const arg& a) {
    // Clearing the stack first makes the argument slot 1, and for `none` it leaves slot 1 absent,
    // not nil.
    lua_settop(L, 0);
    push(L, a);
  }
  // Static, so run_checked can push the same argument onto its own stack above a C function.
  static void push(lua_State* L, const arg& a) {
    switch (a.k) {
      case kind::none:
        break;
      case kind::nil:
        lua_pushnil(L);
        break;
      case kind::boolean_true:
        lua_pushboolean(L, 1);
        break;
      case kind::boolean_false:
        lua_pushboolean(L, 0);
        break;
      case kind::number:
        lua_pushnumber(L, a.n);
        break;
      case kind::string:
        lua_pushstring(L, a.s);
        break;
      case kind::table:
        lua_newtable(L);
        break;
      case kind::function:
        // A lambda without captures converts to lua_CFunction; it exists only to be an argument of
        // function type.
        lua_pushcfunction(L, [](lua_State*) { return 0; });
        break;
    }
  }
};

TEST(BindingArgs, IntegerConversionTruncatesSaturatesAndMapsNanToZero) {
  struct row {
    double n;
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
  };
  // Each row traces to_integer. For example, -2.9 truncates to -2 for signed types, but for uint32
  // it is <= 0, the type's minimum, so it gives 0. 2147483648.0 reaches int32's max and saturates.
  const row rows[] = {
      {0, 0, 0, 0},
      {2.9, 2, 2, 2},
      {-2.9, -2, 0, -2},  // toward zero; unsigned saturates below 0
      {-0.5, 0, 0, 0},
      {2147483647.0, INT32_MAX, 2147483647u, 2147483647},
      {2147483648.0, INT32_MAX, 2147483648u, 2147483648LL},
      {-2147483649.0, INT32_MIN, 0, -2147483649LL},
      {4294967296.0, INT32_MAX, UINT32_MAX, 4294967296LL},
      {9.3e18, INT32_MAX, UINT32_MAX, INT64_MAX},  // beyond 2^63
      {9223372036854775808.0, INT32_MAX, UINT32_MAX, INT64_MAX},
      {-9223372036854775808.0, INT32_MIN, 0, INT64_MIN},
      {-1e300, INT32_MIN, 0, INT64_MIN},
      {inf, INT32_MAX, UINT32_MAX, INT64_MAX},
      {-inf, INT32_MIN, 0, INT64_MIN},
      {nan, 0, 0, 0},
  };
  // Streaming r.n names the failing input in the gtest message.
  for (const row& r : rows) {
    EXPECT_EQ(to_integer<std::int32_t>(r.n), r.i32) << r.n;
    EXPECT_EQ(to_integer<std::uint32_t>(r.n), r.u32) << r.n;
    EXPECT_EQ(to_integer<std::int64_t>(r.n), r.i64) << r.n;
  }
  // Infinity meets the max test before any cast is tried.
  EXPECT_EQ(to_integer<std::uint64_t>(inf), UINT64_MAX);
  // uint64's max rounds up to 2^64 as a double, so 2^64 compares equal to it and saturates.
  EXPECT_EQ(to_integer<std::uint64_t>(1.8446744073709552e19), UINT64_MAX);  // 2^64
}

TEST(BindingArgs, WrappedConversionReducesModuloTheTypesRangeExactly) {
  struct row {
    double n;
    std::uint32_t u32;
    std::uint64_t u64;
    const char* why;
  };
  // Traces to_wrapped. For -3.9, trunc gives -3, and fmod by 2^32 gives -3; being negative, the
  // result is 0 - 3 = 4294967293. For -0.0, r is -0.0, which is not < 0, so it gives 0 and not
  // 2^32.
  const row rows[] = {
      {0, 0, 0, "zero"},
      {-0.0, 0, 0, "negative zero is zero, not 2^32"},
      {5, 5, 5, "in range"},
      {3.9, 3, 3, "toward zero"},
      {-3.9, 4294967293u, 18446744073709551613ull, "toward zero, then wrapped"},
      {-0.5, 0, 0, "truncates to zero before wrapping"},
      {-1, 4294967295u, UINT64_MAX, "minus one is the largest value"},
      {4294967295.0, 4294967295u, 4294967295ull, "largest 32-bit value"},
      {4294967296.0, 0, 4294967296ull, "2^32"},
      {4294967301.0, 5, 4294967301ull, "2^32 + 5"},
      {-4294967296.0, 0, 18446744069414584320ull, "-2^32"},
      {-4294967297.0, 4294967295u, 18446744069414584319ull, "-2^32 - 1"},
      {9007199254740993.0, 0, 9007199254740992ull, "2^53 + 1 rounds to 2^53 as a double"},
      {18446744073709551616.0, 0, 0, "2^64"},
      {18446744073709555712.0, 4096, 4096, "2^64 + 4096, beyond 64 bits"},
      {-18446744073709555712.0, 4294963200u, 18446744073709547520ull, "-(2^64 + 4096)"},
      {1e300, 0, 0, "a multiple of every 2^N this small"},
      {inf, 0, 0, "infinity has no remainder"},
      {-inf, 0, 0, "nor has minus infinity"},
      {nan, 0, 0, "NaN"},
  };
  // Each row's `why` labels its failure.
  for (const row& r : rows) {
    EXPECT_EQ(to_wrapped<std::uint32_t>(r.n), r.u32) << r.why;
    EXPECT_EQ(to_wrapped<std::uint64_t>(r.n), r.u64) << r.why;
  }
  // Smaller types use the same modulus rule: 2^8 and 2^16.
  EXPECT_EQ(to_wrapped<std::uint8_t>(-1), 255u);
  EXPECT_EQ(to_wrapped<std::uint16_t>(65541), 5u);
}

// Text readers across good strings, a number and every other type, checking the raw bytes, the
// UTF-16 form and is_missing together.
TEST(BindingArgs, TextReaders) {
  struct row {
    arg a;
    bool given;
    const char* bytes;
    std::u16string wide;
  };
  // The multi-byte rows check that wide decodes two-, three- and four-byte UTF-8. The four-byte
  // form becomes two UTF-16 units.
  const row rows[] = {
      {{kind::string, 0, "a/b.txt"}, true, "a/b.txt", u"a/b.txt"},
      {{kind::string, 0, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
       true,
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
       u"\u00e9t\u00e9 \u20ac"},
      {{kind::string, 0, "\xf0\x9f\x98\x80"}, true, "\xf0\x9f\x98\x80", u"\U0001F600"},  // a surrogate pair
      {{kind::string, 0, ""}, true, "", u""},
      {{kind::number, 42}, true, "42", u"42"},  // Lua's own coercion
      {{kind::none}, false, "", u""},
      {{kind::nil}, false, "", u""},
      {{kind::boolean_true}, false, "", u""},
      {{kind::table}, false, "", u""},
      {{kind::function}, false, "", u""},
  };
  lua_state s;
  // set clears the stack before each row, so no row sees a previous one's argument.
  for (const row& r : rows) {
    s.set(r.a);
    const auto got = opt_text(s.L, 1);
    EXPECT_EQ(got.has_value(), r.given) << r.bytes;
    EXPECT_EQ(text(s.L, 1), r.bytes);
    EXPECT_EQ(wide(s.L, 1), r.wide) << r.bytes;
    // Only `none` and nil count as missing; false, a table or a function does not.
    EXPECT_EQ(is_missing(s.L, 1), r.a.k == kind::none || r.a.k == kind::nil);
  }
  // A string with an embedded zero keeps every byte.
  lua_settop(s.L, 0);
  // The explicit length keeps the zero byte. text takes its length from lua_tolstring, so it stops
  // only at the real end.
  lua_pushlstring(s.L, "a\0b", 3);
  EXPECT_EQ(text(s.L, 1), std::string_view("a\0b", 3));
}

// Number, integer and boolean readers, with their fallbacks and Lua's truth test, over the same
// set of argument kinds.
TEST(BindingArgs, NumberIntegerAndBooleanReaders) {
  struct row {
    arg a;
    std::optional<double> number;
    std::optional<std::int32_t> i32;
    std::optional<bool> boolean;
    bool truth;
  };
  // The truth column follows Lua: only nil, false and a missing argument are false, so 0, the
  // string "12" and a table are true.
  const row rows[] = {
      {{kind::number, 7.75}, 7.75, 7, std::nullopt, true},
      {{kind::number, -7.75}, -7.75, -7, std::nullopt, true},
      {{kind::number, 1e300}, 1e300, INT32_MAX, std::nullopt, true},
      {{kind::number, -inf}, -inf, INT32_MIN, std::nullopt, true},
      {{kind::number, 0}, 0.0, 0, std::nullopt, true},                            // 0 is true in Lua
      {{kind::string, 0, "12"}, std::nullopt, std::nullopt, std::nullopt, true},  // numbers only
      {{kind::boolean_true}, std::nullopt, std::nullopt, true, true},
      {{kind::boolean_false}, std::nullopt, std::nullopt, false, false},
      {{kind::nil}, std::nullopt, std::nullopt, std::nullopt, false},
      {{kind::none}, std::nullopt, std::nullopt, std::nullopt, false},
      {{kind::table}, std::nullopt, std::nullopt, std::nullopt, true},
  };
  lua_state s;
  for (const row& r : rows) {
    s.set(r.a);
    SCOPED_TRACE(static_cast<int>(r.a.k));
    EXPECT_EQ(opt_number(s.L, 1), r.number);
    // The fallback -5 appears only in rows where opt_number is empty.
    EXPECT_EQ(number(s.L, 1, -5), r.number.value_or(-5));
    EXPECT_EQ(opt_integer<std::int32_t>(s.L, 1), r.i32);
    EXPECT_EQ(integer<std::int32_t>(s.L, 1, 99), r.i32.value_or(99));
    EXPECT_EQ(opt_boolean(s.L, 1), r.boolean);
    // A fallback of true shows that an actual false argument is returned, not replaced.
    EXPECT_EQ(boolean(s.L, 1, true), r.boolean.value_or(true));
    EXPECT_EQ(truth(s.L, 1), r.truth);
  }
  // NaN reads as a number (it is one) and as the integer 0.
  s.set({kind::number, nan});
  // lua_type reports NaN as LUA_TNUMBER, so opt_number keeps it rather than returning empty.
  ASSERT_TRUE(opt_number(s.L, 1).has_value());
  EXPECT_TRUE(std::isnan(*opt_number(s.L, 1)));
  // to_integer maps NaN to 0 before any cast.
  EXPECT_EQ(opt_integer<std::int64_t>(s.L, 1), 0);
}

// A checking reader run as a script would run it: from a C function under a protected call, so
// its "bad argument" error comes back as text.
struct checked {
  // Whether lua_pcall reported an error; when it did, `value` holds Lua's error text.
  bool raised;
  std::string value;  // the result as text, or the error message
};

// Runs reader Read inside a C function under lua_pcall, so a raised error comes back as a status
// and a message, not a longjmp through the test.
template <typename Read>
checked run_checked(lua_State* L, const arg& a) {
  // Static, so the lambda below can reach it without a capture; a capture would stop it converting
  // to lua_CFunction.
  static Read read;  // stateless; reached from the C function below
  lua_settop(L, 0);
  // The function is pushed first and the argument after it, so inside the call the argument is
  // slot 1.
  lua_pushcfunction(L, [](lua_State* S) -> int {
    const std::string v = read(S);  // the reader raises before anything with a destructor exists
    lua_pushlstring(S, v.data(), v.size());
    return 1;
  });
  lua_state::push(L, a);
  // Passing no argument for `none` makes slot 1 absent inside the call, which produces "got no
  // value" rather than "got nil".
  const bool raised = lua_pcall(L, a.k == kind::none ? 0 : 1, 1, 0) != 0;
  // Slot -1 holds either the pushed result or the error message. It is copied into std::string
  // before settop drops it.
  checked out{raised, lua_tostring(L, -1)};
  // Leaves the stack empty, which the final check in the test below relies on.
  lua_settop(L, 0);
  return out;
}

// Prints NaN as "nan" explicitly; other numbers go through std::to_string, whose fixed six
// decimals give "16.000000".
struct read_number_text {
  std::string operator()(lua_State* L) const {
    const lua_Number n = check_number(L, 1);
    // The NaN test comes first, so NaN never reaches std::to_string.
    return std::isnan(n) ? "nan" : std::to_string(n);
  }
};
struct read_i64_text {
  std::string operator()(lua_State* L) const { return std::to_string(check_integer<std::int64_t>(L, 1)); }
};
struct read_i32_text {
  std::string operator()(lua_State* L) const { return std::to_string(check_integer<std::int32_t>(L, 1)); }
};
struct read_text_text {
  std::string operator()(lua_State* L) const { return std::string(check_text(L, 1)); }
};
struct read_table_text {
  std::string operator()(lua_State* L) const {
    check_type(L, 1, LUA_TTABLE);
    return "table";
  }
};

// Each checking reader across argument kinds; a cell holds either the exact result or a fragment
// of the expected error.
TEST(BindingArgs, CheckingReadersRaiseLuasBadArgumentError) {
  struct row {
    arg a;
    const char* i64;    // check_integer<int64_t>: the value, or a part of the error
    const char* i32;    // check_integer<int32_t>
    const char* text;   // check_text
    const char* table;  // check_type(LUA_TTABLE)
  };
  // check_integer accepts the string "12" because luaL_checknumber converts numeric strings.
  // check_text on a number returns Lua's own text for it, such as "7.9" or "1e+300".
  const row rows[] = {
      {{kind::number, 7.9}, "7", "7", "7.9", "table expected, got number"},
      {{kind::number, -7.9}, "-7", "-7", "-7.9", "table expected, got number"},
      {{kind::string, 0, "12"}, "12", "12", "12", "table expected, got string"},  // a numeric string counts
      {{kind::string, 0, "a/b"},
       "number expected, got string",
       "number expected, got string",
       "a/b",
       "table expected, got string"},
      {{kind::number, nan}, "0", "0", "nan", "table expected, got number"},
      {{kind::number, inf}, "9223372036854775807", "2147483647", "inf", "table expected, got number"},
      {{kind::number, -inf}, "-9223372036854775808", "-2147483648", "-inf", "table expected, got number"},
      {{kind::number, 1e300}, "9223372036854775807", "2147483647", "1e+300", "table expected, got number"},
      {{kind::number, -1e300},
       "-9223372036854775808",
       "-2147483648",
       "-1e+300",
       "table expected, got number"},
      {{kind::table},
       "number expected, got table",
       "number expected, got table",
       "string expected, got table",
       "table"},
      {{kind::boolean_true},
       "number expected, got boolean",
       "number expected, got boolean",
       "string expected, got boolean",
       "table expected, got boolean"},
      {{kind::nil},
       "number expected, got nil",
       "number expected, got nil",
       "string expected, got nil",
       "table expected, got nil"},
      {{kind::none},
       "number expected, got no value",
       "number expected, got no value",
       "string expected, got no value",
       "table expected, got no value"},
  };
  lua_state s;
  // A cell containing "expected" marks an error row. Any other cell must equal the returned value
  // exactly.
  auto expect = [](const checked& got, const char* expected, const char* what) {
    const std::string e = expected;
    const bool error = e.find("expected") != std::string::npos;
    EXPECT_EQ(got.raised, error) << what << ": " << got.value;
    if (error) {
      // Each error must name argument #1 as well as contain the expected fragment.
      EXPECT_NE(got.value.find("bad argument #1"), std::string::npos) << what << ": " << got.value;
      EXPECT_NE(got.value.find(e), std::string::npos) << what << ": " << got.value;
    } else {
      EXPECT_EQ(got.value, e) << what;
    }
  };
  for (const row& r : rows) {
    // Adds the row's kind, number and string to any failure message from the four readers.
    SCOPED_TRACE(std::to_string(static_cast<int>(r.a.k)) + " " + std::to_string(r.a.n) + " " + r.a.s);
    expect(run_checked<read_i64_text>(s.L, r.a), r.i64, "i64");
    expect(run_checked<read_i32_text>(s.L, r.a), r.i32, "i32");
    expect(run_checked<read_text_text>(s.L, r.a), r.text, "text");
    expect(run_checked<read_table_text>(s.L, r.a), r.table, "table");
  }
  // check_number gives the number itself, NaN included.
  EXPECT_EQ(run_checked<read_number_text>(s.L, {kind::number, nan}).value, "nan");
  // check_number turns a numeric string into a number; here a hex string reads as 16.
  EXPECT_EQ(run_checked<read_number_text>(s.L, {kind::string, 0, "0x10"}).value, "16.000000");
  // Every run_checked cleared its stack, so a top of 0 shows no call left values behind.
  EXPECT_EQ(lua_gettop(s.L), 0);
}

// The push helpers: UTF-16 pushed as UTF-8, raw bytes with an embedded zero, and int64 values.
TEST(BindingPush, WideAndNarrowTextsAndInt64Values) {
  lua_state s;
  // é takes two UTF-8 bytes and U+1F600 takes four, giving the six bytes expected below.
  push_wide(s.L, u"\u00e9\U0001F600");
  push_bytes(s.L, std::string_view("x\0y", 3));
  std::size_t n = 0;
  EXPECT_EQ(std::string(lua_tolstring(s.L, 1, &n)), "\xc3\xa9\xf0\x9f\x98\x80");
  const char* b = lua_tolstring(s.L, 2, &n);
  EXPECT_EQ(std::string_view(b, n), std::string_view("x\0y", 3));

  // int64 values round-trip once the library's metatable exists; a plain userdata of the
  // same size, a table or a string is no int64 value.
  luaL_newmetatable(s.L, kInt64Registry);
  // luaL_newmetatable leaves the new table on the stack; popping it keeps slot numbering stable
  // for later reads.
  lua_pop(s.L, 1);
  // INT64_MIN is the extreme a conversion through double could not represent exactly, so it shows
  // an exact round trip.
  push_int64(s.L, INT64_MIN);
  std::int64_t v = 0;
  ASSERT_TRUE(to_int64(s.L, -1, v));
  EXPECT_EQ(v, INT64_MIN);
  // Same size as an int64 but without the library's metatable, so it must be refused.
  lua_newuserdata(s.L, 8);
  EXPECT_FALSE(to_int64(s.L, -1, v));
  lua_newtable(s.L);
  EXPECT_FALSE(to_int64(s.L, -1, v));
  lua_pushstring(s.L, "5");
  EXPECT_FALSE(to_int64(s.L, -1, v));
  // 4294967295 is 0xFFFFFFFF; read as a 32-bit integer it is -1, and sign extension keeps -1 in 64
  // bits.
  lua_pushnumber(s.L, 4294967295.0);  // a number counts as a 32-bit integer, sign-extended
  ASSERT_TRUE(to_int64(s.L, -1, v));
  EXPECT_EQ(v, -1);
}

}  // namespace
