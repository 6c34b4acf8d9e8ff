// The protocol's words, named once: the client writes them and the script tables use them as
// keys.
#pragma once

#include <cstdint>

namespace qv::win32::net::protocol {

// inline constexpr gives each name one definition shared by every translation unit that includes
// this header. This one is the URL prefix for plain HTTP.
inline constexpr const char* scheme = "http://";
// The well-known HTTP port.
inline constexpr std::uint16_t default_port = 80;

// Version strings as they begin a status line or end a request line.
inline constexpr const char* http_1_0 = "HTTP/1.0";
inline constexpr const char* http_1_1 = "HTTP/1.1";

// Separators: a space between the parts of a request or status line, CRLF after each line and
// after the header block, and ": " between a header name and its value.
inline constexpr const char* sp = " ";
inline constexpr const char* crlf = "\r\n";
inline constexpr const char* colon_sp = ": ";

// Names of message parts taken from RFC 2616's grammar; they are not header names.
inline constexpr const char* http_version = "HTTP-Version";
inline constexpr const char* request_line = "Request-Line";
inline constexpr const char* method = "Method";
inline constexpr const char* request_uri = "Request-URI";
inline constexpr const char* status_line = "Status-Line";
inline constexpr const char* status_code = "Status-Code";
inline constexpr const char* reason_phrase = "Reason-Phrase";
inline constexpr const char* headers = "Headers";
inline constexpr const char* body = "Body";

// The eight request methods RFC 2616 defines, in the upper case in which they are sent.
inline constexpr const char* method_options = "OPTIONS";
inline constexpr const char* method_get = "GET";
inline constexpr const char* method_head = "HEAD";
inline constexpr const char* method_post = "POST";
inline constexpr const char* method_put = "PUT";
inline constexpr const char* method_delete = "DELETE";
inline constexpr const char* method_trace = "TRACE";
inline constexpr const char* method_connect = "CONNECT";

// General headers.
inline constexpr const char* cache_control = "Cache-Control";
inline constexpr const char* connection = "Connection";
inline constexpr const char* date = "Date";
inline constexpr const char* pragma = "Pragma";
inline constexpr const char* trailer = "Trailer";
// response_parser treats a message as chunked when the first seven characters of this header's
// value match chunked, ignoring case.
inline constexpr const char* transfer_encoding = "Transfer-Encoding";
inline constexpr const char* upgrade = "Upgrade";
inline constexpr const char* via = "Via";
inline constexpr const char* warning = "Warning";
// Request headers.
inline constexpr const char* accept = "Accept";
inline constexpr const char* accept_charset = "Accept-Charset";
inline constexpr const char* accept_encoding = "Accept-Encoding";
inline constexpr const char* accept_language = "Accept-Language";
inline constexpr const char* authorization = "Authorization";
inline constexpr const char* expect = "Expect";
inline constexpr const char* from = "From";
// RFC 2616 requires this header in every HTTP/1.1 request.
inline constexpr const char* host = "Host";
inline constexpr const char* if_match = "If-Match";
// A conditional request header; a 304 answer to it is parsed as having no body whatever its
// Content-Length says.
inline constexpr const char* if_modified_since = "If-Modified-Since";
inline constexpr const char* if_none_match = "If-None-Match";
inline constexpr const char* if_range = "If-Range";
inline constexpr const char* if_unmodified_since = "If-Unmodified-Since";
inline constexpr const char* max_forwards = "Max-Forwards";
inline constexpr const char* proxy_authorization = "Proxy-Authorization";
inline constexpr const char* range = "Range";
inline constexpr const char* referer = "Referer";
inline constexpr const char* te = "TE";
inline constexpr const char* user_agent = "User-Agent";
// Response headers.
inline constexpr const char* accept_ranges = "Accept-Ranges";
inline constexpr const char* age = "Age";
inline constexpr const char* etag = "ETag";
inline constexpr const char* location = "Location";
inline constexpr const char* proxy_authenticate = "Proxy-Authenticate";
inline constexpr const char* retry_after = "Retry-After";
inline constexpr const char* server = "Server";
inline constexpr const char* vary = "Vary";
inline constexpr const char* www_authenticate = "WWW-Authenticate";
// Entity headers.
inline constexpr const char* allow = "Allow";
inline constexpr const char* content_encoding = "Content-Encoding";
inline constexpr const char* content_language = "Content-Language";
// response_parser searches the header block for this exact, case-sensitive text and reads the
// digits after the character that follows it.
inline constexpr const char* content_length = "Content-Length";
inline constexpr const char* content_location = "Content-Location";
inline constexpr const char* content_md5 = "Content-MD5";
inline constexpr const char* content_range = "Content-Range";
inline constexpr const char* content_type = "Content-Type";
inline constexpr const char* expires = "Expires";
// An HTTP date; the nginx test parses it with parse_http_date and compares it with the served
// file's time.
inline constexpr const char* last_modified = "Last-Modified";

// The Transfer-Encoding value, in lower case; the parser compares against it without regard to
// case.
inline constexpr const char* chunked = "chunked";
// Sent as the Connection value to ask for a persistent connection; nginx answers in lower case, so
// the test compares without case.
inline constexpr const char* keep_alive = "Keep-Alive";

// The reason phrase of a status code as RFC 2616 spells it; "" for a code it does not list.
const char* reason_phrase_of(std::uint32_t status);

}  // namespace qv::win32::net::protocol
