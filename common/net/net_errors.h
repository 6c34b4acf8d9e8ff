// The library's error codes that the HTTP client reports (carried like Windows error numbers):
// the shared table's codes under the names the client uses, and the client's own three.
#pragma once

#include <cstdint>

#include "common/record/error_code.h"

namespace qv::win32::net::error {
inline constexpr std::uint32_t parser_no_data = qv::error::wrong_input_parameter;  // 20100001
inline constexpr std::uint32_t already_complete = qv::error::not_permitted;        // 20100013
inline constexpr std::uint32_t need_more_data = 20100018;                          // internal only
inline constexpr std::uint32_t released_in_event = 20100019;                    // client closed or released
inline constexpr std::uint32_t table_error = qv::error::invalid_message_field;  // 20101003
inline constexpr std::uint32_t bad_framing = qv::error::format_invalid;         // 25000021
inline constexpr std::uint32_t connection_closed = qv::error::connection_closed_gracefully;  // 26000001
inline constexpr std::uint32_t too_many_redirects = qv::error::http_redirect_loop;           // 26000002
inline constexpr std::uint32_t bad_redirect = qv::error::http_redirect_url_invalid;          // 26000003
inline constexpr std::uint32_t bad_header_block = qv::error::http_header_invalid;            // 26000004
inline constexpr std::uint32_t bad_chunk_size = 26000007;

static_assert(parser_no_data == 20100001 && already_complete == 20100013 && table_error == 20101003 &&
              bad_framing == 25000021 && connection_closed == 26000001 && too_many_redirects == 26000002 &&
              bad_redirect == 26000003 && bad_header_block == 26000004);
}  // namespace qv::win32::net::error
