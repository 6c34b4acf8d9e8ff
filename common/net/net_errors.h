// The library's error codes that the HTTP client reports (carried like Windows error numbers).
#pragma once

#include <cstdint>

namespace qv::win32::net::error {
inline constexpr std::uint32_t parser_no_data = 20100001;
inline constexpr std::uint32_t already_complete = 20100013;
inline constexpr std::uint32_t need_more_data = 20100018;
inline constexpr std::uint32_t released_in_event = 20100019;
inline constexpr std::uint32_t table_error = 20101003;
inline constexpr std::uint32_t bad_framing = 25000021;
inline constexpr std::uint32_t connection_closed = 26000001;
inline constexpr std::uint32_t too_many_redirects = 26000002;
inline constexpr std::uint32_t bad_redirect = 26000003;
inline constexpr std::uint32_t bad_header_block = 26000004;
inline constexpr std::uint32_t bad_chunk_size = 26000007;
}  // namespace qv::win32::net::error
