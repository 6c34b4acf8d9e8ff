// The library's own error codes, carried in the thread's last-error value, and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace qv::error {

// Zero is the only code outside the eight-digit groups below; every code here needs a matching row
// in error_table, or error_text falls back to the system text for it.
inline constexpr std::uint32_t success = 0;
// General.
inline constexpr std::uint32_t wrong_input_parameter = 20100001;
// Codes within each group are consecutive; the tests build their list of all 52 codes from these
// ranges, so a new code must extend both the table and those ranges.
inline constexpr std::uint32_t wrong_format = 20100002;
inline constexpr std::uint32_t not_symlink = 20100003;
inline constexpr std::uint32_t file_invalid = 20100004;
inline constexpr std::uint32_t file_io_error = 20100005;
inline constexpr std::uint32_t buffer_insufficient = 20100006;
inline constexpr std::uint32_t character_invalid = 20100007;
inline constexpr std::uint32_t logic_error = 20100008;
inline constexpr std::uint32_t no_memory = 20100009;
inline constexpr std::uint32_t too_many_timer = 20100010;
inline constexpr std::uint32_t invalid_timer_id = 20100011;
inline constexpr std::uint32_t rsa_internal_error = 20100012;
inline constexpr std::uint32_t not_permitted = 20100013;
inline constexpr std::uint32_t invalid_rsa_public_key = 20100014;
inline constexpr std::uint32_t invalid_aes_key = 20100015;
inline constexpr std::uint32_t invalid_pel_version = 20100016;
inline constexpr std::uint32_t rsa_not_initialized = 20100017;
// Message definitions.
inline constexpr std::uint32_t duplicate_message_version = 20101001;
inline constexpr std::uint32_t wrong_message_definition = 20101002;
inline constexpr std::uint32_t invalid_message_field = 20101003;
inline constexpr std::uint32_t not_enough_buffer_size = 20101004;
inline constexpr std::uint32_t invalid_string_size = 20101005;
inline constexpr std::uint32_t invalid_array_size = 20101006;
// Transport.
inline constexpr std::uint32_t invalid_packet = 20102000;
inline constexpr std::uint32_t invalid_udt_command = 20102001;
inline constexpr std::uint32_t wrong_net_state = 20102002;
inline constexpr std::uint32_t fail_to_syn = 20102003;
inline constexpr std::uint32_t too_many_persist_retry = 20102004;
inline constexpr std::uint32_t too_many_retransmit_retry = 20102005;
inline constexpr std::uint32_t serious_packet_lost = 20102006;
// Data formats.
inline constexpr std::uint32_t type_invalid = 25000001;
inline constexpr std::uint32_t map_empty = 25000002;
inline constexpr std::uint32_t map_mismatch = 25000003;
inline constexpr std::uint32_t int_value_invalid = 25000004;
inline constexpr std::uint32_t io_expect_bytes_failed = 25000005;
inline constexpr std::uint32_t decode_nothing = 25000006;
inline constexpr std::uint32_t list_invalid = 25000007;
inline constexpr std::uint32_t xml_format_invalid = 25000008;
inline constexpr std::uint32_t xml_not_utf8 = 25000009;
inline constexpr std::uint32_t xml_item_not_in_map = 25000010;
inline constexpr std::uint32_t xml_item_no_key = 25000011;
inline constexpr std::uint32_t xml_unknown_element = 25000012;
// The data-format group skips 25000013 to 25000016; those values have no fixed text, and the tests
// expect error_text to return empty for them.
inline constexpr std::uint32_t bencoding_format_invalid = 25000017;
inline constexpr std::uint32_t zip_failed = 25000018;
inline constexpr std::uint32_t unzip_failed = 25000019;
inline constexpr std::uint32_t hex_string_invalid = 25000020;
inline constexpr std::uint32_t format_invalid = 25000021;
// HTTP.
inline constexpr std::uint32_t connection_closed_gracefully = 26000001;
inline constexpr std::uint32_t http_redirect_loop = 26000002;
inline constexpr std::uint32_t http_redirect_url_invalid = 26000003;
// Last code in the table; error_table lists the codes in the order declared here, though the
// lookup does not depend on that order.
inline constexpr std::uint32_t http_header_invalid = 26000004;

}  // namespace qv::error

namespace qv {

// The fixed text of one of the codes above; for any other code the system's message text,
// cut at its first carriage return (empty when the system has none).
std::u16string error_text(std::uint32_t code);
// error_text of the thread's current last-error value.
std::u16string last_error_text();

}  // namespace qv
