/*
 * Checks format_http_date and parse_http_date against fixed dates, each converted both ways, and a
 * table of strings the parser must accept or refuse.
 */
#include "common/net/http_date.h"

#include <gtest/gtest.h>

namespace qv::win32::net {
namespace {

// Turns Unix seconds into FILETIME units by shifting to the 1601 epoch and scaling by 10^7;
// -11644473600 gives 0, the earliest value.
constexpr std::uint64_t ft(std::int64_t unix_seconds) {
  return static_cast<std::uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
}

TEST(HttpDate, FormatsInUtcWithEnglishNames) {
  struct row {
    std::int64_t unix_seconds;
    const char* text;
  } rows[] = {{784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
              {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
              {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
              {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
              {-11644473600LL, "Mon, 01 Jan 1601 00:00:00 GMT"}};
  // Each row is checked in both directions, so formatting and parsing must agree to the second.
  for (const auto& r : rows) {
    EXPECT_EQ(format_http_date(ft(r.unix_seconds)), r.text);
    EXPECT_EQ(parse_http_date(r.text), ft(r.unix_seconds)) << r.text;
  }
  // Sub-second parts are dropped.
  EXPECT_EQ(format_http_date(ft(0) + 9999999), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDate, Parsing) {
  struct row {
    const char* text;
    bool ok;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Mon, 06 Nov 1994 08:49:37 GMT", true},      // the day name is checked, not matched to the date
      {"Sunday, 06 Nov 1994 08:49:37 GMT", false},  // ',' must be the fourth character
      {"Sun 06 Nov 1994 08:49:37 GMT", false},
      {"Sun, 06 November 1994 08:49:37 GMT", true},  // three letters decide
      {"Sun, 06 Nox 1994 08:49:37 GMT", false},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", false},
      {"sun, 06 Nov 1994 08:49:37 GMT", false},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false},
      {"Sun, 06 Nov 1994 08:49:37", false},
      {"Sun, 06 Nov 1994 08:49 GMT", false},
      {"Sun, 00 Nov 1994 08:49:37 GMT", false},
      {"Sun, 32 Nov 1994 08:49:37 GMT", false},
      {"Sun, 31 Nov 1994 08:49:37 GMT", false},
      {"Sun, 29 Feb 1900 08:49:37 GMT", false},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false},
      {"Sun, 06 Nov 1994 23:60:00 GMT", false},
      {"Sun, 06 Nov 1994 23:59:60 GMT", false},
      {"Sun, 06 Nov 1600 08:49:37 GMT", false},
      {"Sunday, November 6, 1994", false},
      {"", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", true},
  };
  // Only acceptance is compared; the rows include dates refused on range, month length or leap
  // rules, and trailing text that is ignored.
  for (const auto& r : rows) EXPECT_EQ(parse_http_date(r.text).has_value(), r.ok) << r.text;
}

}  // namespace
}  // namespace qv::win32::net
