// Request and response records, the request's wire form and URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/net/http_header_list.h"

namespace qv::win32::net {

struct http_request {
  std::string method;
  std::string request_uri;
  std::string version;
  http_header_list headers;
  std::string body;
};

struct http_chunk {
  std::uint64_t size = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};

struct http_chunk_record {
  std::vector<http_chunk> chunks;
  http_header_list trailers;
};

struct http_response {
  std::string version;
  std::uint32_t status_code = 0;
  std::string reason_phrase;
  http_header_list headers;
  std::string body;
  http_chunk_record chunked;
};

// Request line, a "Content-Length" when there is a body and the request names none, the
// headers in order, the blank line and the body.
std::string serialize_request(const http_request& request);

// An "http://" URL taken apart: host, port and path (query included, nothing decoded).
struct http_url {
  std::string host;
  std::uint16_t port = 80;
  std::string path;
  // host, or host ":" port when the port is not 80: the "Host" header's value.
  std::string host_header() const;
};
std::optional<http_url> parse_http_url(std::string_view url);

// A GET request for the URL with the "Host" header, then `extra` in its order.
std::optional<http_request> make_get_request(std::string_view url, const http_header_list* extra = nullptr);

}  // namespace qv::win32::net
