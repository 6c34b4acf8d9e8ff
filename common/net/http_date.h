// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") to and from FILETIME values (100-ns intervals
// since 1601-01-01 UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::win32::net {

// "%a, %d %b %Y %H:%M:%S GMT" in UTC, English names.
std::string format_http_date(std::uint64_t filetime);
// Eight fields: day-name with ',' as its fourth character, day, month-name, year,
// hour ':' minute ':' second, "GMT". nullopt for anything else or an impossible date.
std::optional<std::uint64_t> parse_http_date(std::string_view text);

}  // namespace qv::win32::net
