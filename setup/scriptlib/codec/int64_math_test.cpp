/*
 * Pins the wrapping arithmetic, division by zero and by -1, pow and sqrt with their saturation,
 * 32/64-bit splitting, double conversions, and the text forms with their parse limits.
 */
#include "setup/scriptlib/codec/int64_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace m = qv::int64_math;
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();

TEST(Int64Math, ArithmeticWraps) {
  EXPECT_EQ(m::add(max64, 1), min64);
  EXPECT_EQ(m::sub(min64, 1), max64);
  // 2^32 * 2^32 = 2^64, which wraps to 0.
  EXPECT_EQ(m::mul(0x100000000LL, 0x100000000LL), 0);
  EXPECT_EQ(m::mul(-3, 7), -21);
  EXPECT_EQ(m::neg(min64), min64);
  EXPECT_EQ(m::abs(-9), 9);
}

TEST(Int64Math, DivisionAndRemainder) {
  const struct {
    std::int64_t a, b, q, r;
  } cases[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {min64, -1, min64, 0}, {0, 5, 0, 0}};
  // Quotients truncate toward zero and remainders take the dividend's sign; min64 / -1 wraps to
  // min64 with remainder 0.
  for (const auto& c : cases) {
    EXPECT_EQ(m::div(c.a, c.b), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(m::mod(c.a, c.b), c.r) << c.a << "%" << c.b;
  }
  EXPECT_FALSE(m::div(1, 0));
  EXPECT_FALSE(m::mod(1, 0));
}

TEST(Int64Math, PowAndSqrt) {
  const struct {
    std::int64_t a;
    std::int32_t b;
    std::int64_t expected;
  } cases[] = {{2, 10, 1024},  {2, 62, 1LL << 62}, {-2, 63, min64},
               {3, 0, 1},      {0, 0, 1},          {1, -5, 1},
               {-1, -3, -1},   {2, -1, 0},         {10, 18, 1000000000000000000LL},
               {2, 64, max64}, {-3, 41, min64},    {0, -1, max64},
               {7, 1, 7}};
  // -2^63 equals min64 exactly and is not clamped; 2^64 and -3^41, about -3.6e19, lie outside the
  // range and saturate; 0^-1 is 1/0, infinity, hence max64; 2^-1 = 0.5 truncates to 0.
  for (const auto& c : cases) EXPECT_EQ(m::pow(c.a, c.b), c.expected) << c.a << "^" << c.b;
  // sqrt(99) is about 9.95 and truncates to 9.
  EXPECT_EQ(m::sqrt(99), 9);
  EXPECT_EQ(m::sqrt(100), 10);
  EXPECT_EQ(m::sqrt(-4), 0);
}

TEST(Int64Math, Conversions) {
  EXPECT_EQ(m::make(0, 1), 4294967296LL);
  EXPECT_EQ(m::make(0xFFFFFFFFu, 0xFFFFFFFFu), -1);
  // Low half 0x80000000 reads back as INT32_MIN.
  EXPECT_EQ(m::low_part(m::make(0x80000000u, 7)), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(m::high_part(m::make(1, 7)), 7);
  EXPECT_EQ(m::from_double(-5.9), -5);
  EXPECT_EQ(m::from_double(1e30), max64);
  EXPECT_EQ(m::from_double(-1e30), min64);
  EXPECT_EQ(m::from_double(std::nan("")), 0);
  // 2^32 - 1 has all 32 bits set, so -1; 2^32 + 5 reduces to 5; 2^31 wraps to INT32_MIN.
  EXPECT_EQ(m::from_number_32(4294967295.0), -1);
  EXPECT_EQ(m::from_number_32(4294967296.0 + 5), 5);
  EXPECT_EQ(m::from_number_32(-3.7), -3);
  EXPECT_EQ(m::from_number_32(2147483648.0), std::numeric_limits<std::int32_t>::min());
}

TEST(Int64Math, Text) {
  EXPECT_EQ(m::to_decimal(-5), "-5");
  EXPECT_EQ(m::to_decimal(0), "0");
  EXPECT_EQ(m::to_decimal(min64), "-9223372036854775808");
  // to_base shows the 64 bits unsigned, so -1 is 2^64 - 1; base 1 is out of range and gives empty
  // text.
  EXPECT_EQ(m::to_base(-1, 16), "ffffffffffffffff");
  EXPECT_EQ(m::to_base(-1, 10), "18446744073709551615");
  EXPECT_EQ(m::to_base(35, 36), "z");
  EXPECT_EQ(m::to_base(5, 2), "101");
  EXPECT_EQ(m::to_base(5, 1), "");
  const std::pair<const char*, std::int64_t> parse[] = {{"123", 123},
                                                        {"-42", -42},
                                                        {"+7", 7},
                                                        {"  12abc", 12},
                                                        {"abc", 0},
                                                        {"", 0},
                                                        {"-", 0},
                                                        {"9223372036854775807", max64},
                                                        {"-9223372036854775808", min64},
                                                        {"99999999999999999999", max64},
                                                        {"-99999999999999999999", min64}};
  // Parsing stops at the first non-digit, a lone sign or no digits gives 0, and twenty nines
  // overflow and saturate by sign.
  for (const auto& [text, value] : parse) EXPECT_EQ(m::from_decimal(text), value) << text;
}

}  // namespace
