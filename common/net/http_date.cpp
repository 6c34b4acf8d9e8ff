/*
 * Converts between FILETIME counts and HTTP date strings by way of Unix seconds and days.
 * format_http_date drops the sub-second part and splits seconds into days and time of day with
 * floor division. It then turns the day count into a civil date with civil_from_days.
 * parse_http_date reads the eight fields in order with scanner, checks the names, ranges and the
 * month's length, and maps the date back with days_from_civil.
 */
#include "common/net/http_date.h"

#include <cstdio>
#include <cstring>

namespace qv::win32::net {
namespace {

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t filetime_per_second = 10000000;
constexpr std::int64_t seconds_1601_to_1970 = 11644473600LL;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day ends a year. Worked for 1970-01-01: y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080 minus 719468 gives 0.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Inverse of days_from_civil. For z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306
  // and mp 10, so d = 1, m = 1 and y = 1969 + 1 = 1970.
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 1900 is not a leap year, 2000 is.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The conversions of sscanf("%s %d %s %d %d:%d:%d %s"), one at a time.
struct scanner {
  std::string_view s;
  std::size_t i = 0;
  void skip() {
    while (i < s.size() && is_space(s[i])) ++i;
  }
  bool word(std::string& out) {
    skip();
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    out.assign(s.substr(start, i - start));
    return !out.empty();
  }
  bool number(long long& out) {
    skip();
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t start = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Growth stops at 1e9 but the digits are still consumed, so a long run cannot overflow and
      // ends up outside every range checked later.
      if (v < 1000000000LL) v = v * 10 + (s[i] - '0');
      ++i;
    }
    // A sign with no digits after it fails, like an empty field.
    if (i == start) return false;
    out = negative ? -v : v;
    return true;
  }
  bool literal(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

int index_of(const char* const* names, int count, std::string_view word) {
  // Only the first three characters are compared, case-sensitively, so "November" finds Nov and
  // "sun," finds nothing; words under three characters never match.
  if (word.size() < 3) return -1;
  for (int k = 0; k < count; ++k) {
    if (std::strncmp(names[k], word.data(), 3) == 0) return k;
  }
  return -1;
}

}  // namespace

std::string format_http_date(std::uint64_t filetime) {
  std::int64_t seconds = static_cast<std::int64_t>(filetime / filetime_per_second) - seconds_1601_to_1970;
  // Floor division: seconds = -1 gives days = -1 and rest = 86399, which is 23:59:59 on the day
  // before.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // days % 7 can be negative; adding 7 keeps the sum non-negative, so days = -1 gives 3, which is
  // Wed.
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", day_names[weekday], d,
                month_names[m - 1], static_cast<long long>(y), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

std::optional<std::uint64_t> parse_http_date(std::string_view text) {
  scanner sc{text};
  std::string day_name, month_name, zone;
  long long day, year, hour, minute, second;
  // Same field order as the format. The ':' literals follow the hour and minute with no blank
  // skipping, and any text after the zone is ignored.
  if (!sc.word(day_name) || !sc.number(day) || !sc.word(month_name) || !sc.number(year) || !sc.number(hour) ||
      !sc.literal(':') || !sc.number(minute) || !sc.literal(':') || !sc.number(second) || !sc.word(zone)) {
    return std::nullopt;
  }
  // The day name must have ',' as its fourth character, so "Sun," passes and "Sunday," does not.
  if (zone != "GMT" || day_name.size() < 4 || day_name[3] != ',') return std::nullopt;
  if (index_of(day_names, 7, day_name) < 0) return std::nullopt;
  int month = index_of(month_names, 12, month_name) + 1;
  if (month <= 0) return std::nullopt;
  if (day < 1 || day > 31 || hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 ||
      second >= 60) {
    return std::nullopt;
  }
  // What a FILETIME can hold, and no 31st of a 30-day month.
  if (year < 1601 || year > 30827 || day > days_in_month(year, static_cast<unsigned>(month)))
    return std::nullopt;
  std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Adding the 1601-to-1970 seconds moves back to the FILETIME epoch; year >= 1601 keeps the sum
  // non-negative before the cast.
  std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second + seconds_1601_to_1970;
  return static_cast<std::uint64_t>(seconds) * filetime_per_second;
}

}  // namespace qv::win32::net
