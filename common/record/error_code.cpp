/*
 * Maps error codes to their texts: a linear scan of a fixed table for the library's own codes,
 * then the platform's system message for any other code. last_error_text feeds this lookup with
 * the thread's last-error value, read through the platform layer. The table is built at compile
 * time, and a static_assert pins its row count.
 */
#include "common/record/error_code.h"

#include "platform/error.h"

namespace qv {
namespace {

// One code and its fixed text; text points to a string literal with static storage, so rows never
// own memory.
struct error_row {
  std::uint32_t code;
  const char16_t* text;
};

// The texts are the library's own, spelling included: callers and logs match on them.
constexpr error_row error_table[] = {
    {error::success, u"success"},
    {error::wrong_input_parameter, u"wrong input parameter"},
    {error::wrong_format, u"wrong format"},
    {error::not_symlink, u"input path isn't symlink"},
    {error::file_invalid, u"file is invalid"},
    {error::file_io_error, u"file io error"},
    {error::buffer_insufficient, u"buffer is insufficient"},
    {error::character_invalid, u"character is invalid"},
    {error::logic_error, u"logic errror"},
    {error::no_memory, u"no memory"},
    {error::too_many_timer, u"too many timer"},
    {error::invalid_timer_id, u"invalid timer id"},
    {error::rsa_internal_error, u"rsa internal error"},
    {error::not_permitted, u"not permit to call this function"},
    {error::invalid_rsa_public_key, u"invalid rsa public key"},
    {error::invalid_aes_key, u"invalid aes key"},
    {error::invalid_pel_version, u"invalid PEL version"},
    {error::rsa_not_initialized, u"rsa not initilized"},
    {error::duplicate_message_version, u"duplicate message version"},
    {error::wrong_message_definition, u"wrong message definition"},
    {error::invalid_message_field, u"invalid message field"},
    {error::not_enough_buffer_size, u"not enough buffer size"},
    {error::invalid_string_size, u"invalid string size"},
    {error::invalid_array_size, u"invalid array size"},
    {error::invalid_packet, u"invalid packet"},
    {error::invalid_udt_command, u"invalid udt command"},
    {error::wrong_net_state, u"wrong net state"},
    {error::fail_to_syn, u"fail to syn"},
    {error::too_many_persist_retry, u"too many persist retry"},
    {error::too_many_retransmit_retry, u"too many retransmit retry"},
    {error::serious_packet_lost, u"serious packet lost"},
    {error::type_invalid, u"type is invalid"},
    {error::map_empty, u"map is empty"},
    {error::map_mismatch, u"map mismatch"},
    {error::int_value_invalid, u"int value is invalid"},
    {error::io_expect_bytes_failed, u"io expect bytes failed"},
    {error::decode_nothing, u"decode nothing"},
    {error::list_invalid, u"list invalid"},
    {error::xml_format_invalid, u"xml format invalid"},
    {error::xml_not_utf8, u"xml is not uft-8"},
    {error::xml_item_not_in_map, u"xml <item> not in a map"},
    {error::xml_item_no_key, u"xml <item> no key"},
    {error::xml_unknown_element, u"xml has unknown element"},
    {error::bencoding_format_invalid, u"bencoding format invalid"},
    {error::zip_failed, u"zip failed"},
    {error::unzip_failed, u"unzip failed"},
    {error::hex_string_invalid, u"hex string is invalid"},
    {error::format_invalid, u"format is invalid"},
    {error::connection_closed_gracefully, u"connection is closed gracefully"},
    {error::http_redirect_loop, u"http redirect loop for 5 times"},
    {error::http_redirect_url_invalid, u"http redirect url is invalid"},
    {error::http_header_invalid, u"http header is invalid"},
};
// Fails the build when a row is added or dropped, keeping the table in step with the 52 codes the
// tests enumerate.
static_assert(std::size(error_table) == 52);

// Cap, in UTF-16 units, on a system message before it is cut at the carriage return.
constexpr std::size_t max_system_text = 520;

}  // namespace

std::u16string error_text(std::uint32_t code) {
  // The first matching row wins; row.text is copied into the returned std::u16string.
  for (const auto& row : error_table)
    if (row.code == code) return row.text;
  // Codes not in the table, including unused values inside the library's ranges, go to the system
  // and come back empty when it has no text for them.
  std::u16string text = platform::system_message_text(code);
  // Truncation runs before the carriage-return cut, so a first line longer than 520 units is kept
  // at 520; for example, text abc\r\n becomes abc.
  if (text.size() > max_system_text) text.resize(max_system_text);
  if (auto cr = text.find(u'\r'); cr != std::u16string::npos) text.resize(cr);
  return text;
}

// The last-error value is read at call time, so this must run before anything else can overwrite
// it.
std::u16string last_error_text() { return error_text(platform::get_last_error()); }

}  // namespace qv
