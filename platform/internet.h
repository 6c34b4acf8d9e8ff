// The system HTTP library the updater downloads with (WinINet's InternetOpen / InternetOpenUrl /
// HttpQueryInfo / InternetReadFile), pulled by the caller a few kilobytes at a time. Redirects
// are followed; the proxy comes from the environment (http_proxy, https_proxy, no_proxy) when
// the session is opened with the preconfigured access type.
//
// Failures return nullptr / false and set the thread's last error to a WinINet number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings.h"

namespace platform {

namespace internet_error {
inline constexpr std::uint32_t timeout = 12002;
inline constexpr std::uint32_t internal_error = 12004;
inline constexpr std::uint32_t invalid_url = 12005;
inline constexpr std::uint32_t unrecognized_scheme = 12006;
inline constexpr std::uint32_t name_not_resolved = 12007;
inline constexpr std::uint32_t connection_aborted = 12030;
inline constexpr std::uint32_t connection_reset = 12031;
inline constexpr std::uint32_t cannot_connect = 12029;
inline constexpr std::uint32_t header_not_found = 12150;
inline constexpr std::uint32_t redirect_failed = 12156;
inline constexpr std::uint32_t secure_failure = 12175;
}  // namespace internet_error

enum class internet_access {
  preconfigured,  // INTERNET_OPEN_TYPE_PRECONFIG: the system's (environment's) proxy settings
  direct,         // INTERNET_OPEN_TYPE_DIRECT: never a proxy
};

// INTERNET_FLAG_RELOAD: always from the server, never from a cache.
inline constexpr std::uint32_t internet_flag_reload = 0x80000000u;

enum class http_query {
  status_code,     // HTTP_QUERY_STATUS_CODE
  content_length,  // HTTP_QUERY_CONTENT_LENGTH
  content_type,    // HTTP_QUERY_CONTENT_TYPE
  location,        // HTTP_QUERY_LOCATION (of the final response)
};

class internet_session;
class internet_request;
using internet_session_ptr = std::unique_ptr<internet_session>;
using internet_request_ptr = std::unique_ptr<internet_request>;

// The slowest transfer a download is allowed: averaging under `bytes_per_second` for `seconds`
// it fails (12002 here, error 995 in the HTTP file client of common/net), so a server that
// stalls or trickles never holds a download for ever. 1024 bytes/s over 60 s unless the prefix
// settings "low_speed_limit" (bytes per second; 0 switches the rule off) and "low_speed_time"
// (seconds, at least 1) say otherwise; tests shorten the window that way.
// Inline, so that the HTTP file client takes the rule without linking the HTTP library.
struct low_speed_rule {
  std::uint32_t bytes_per_second = 1024;
  std::uint32_t seconds = 60;
};
inline low_speed_rule download_low_speed_rule() {
  auto number = [](const std::optional<std::string>& text) -> std::optional<std::uint32_t> {
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : *text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
  };
  low_speed_rule rule;
  if (auto v = number(prefix_setting("low_speed_limit"))) rule.bytes_per_second = *v;
  if (auto v = number(prefix_setting("low_speed_time")); v && *v > 0) rule.seconds = *v;
  return rule;
}

// InternetOpenW.
internet_session_ptr internet_open(std::u16string_view user_agent, internet_access access);

// InternetOpenUrlW: sends the request and returns once the final response's status line and
// headers are in (after redirects). Extra headers are "Name: value" lines separated by CRLF.
internet_request_ptr internet_open_url(internet_session& session, std::u16string_view url,
                                       std::u16string_view headers, std::uint32_t flags);

// HttpQueryInfoW with HTTP_QUERY_FLAG_NUMBER.
bool http_query_info_number(internet_request& request, http_query query, std::uint32_t& out);
// HttpQueryInfoW as text into a buffer of `buffer_chars` wide characters: fails with 122 when
// the text and its terminating zero do not fit, with 12150 when the header is absent.
bool http_query_info_text(internet_request& request, http_query query, std::u16string& out,
                          std::size_t buffer_chars);

// InternetReadFile: `size` bytes of the body into `buffer`, fewer only where the body ends. True
// with read = 0 at the end of a complete body; false when the connection failed or the body
// ended short (after the bytes that did arrive were given out).
bool internet_read_file(internet_request& request, void* buffer, std::uint32_t size, std::uint32_t& read);

// InternetCloseHandle is the destructor of each object.
class internet_session {
 public:
  ~internet_session();
  internet_session(const internet_session&) = delete;
  internet_session& operator=(const internet_session&) = delete;

  struct impl;
  explicit internet_session(std::unique_ptr<impl> p);
  impl& get() { return *impl_; }

 private:
  std::unique_ptr<impl> impl_;
};

class internet_request {
 public:
  ~internet_request();
  internet_request(const internet_request&) = delete;
  internet_request& operator=(const internet_request&) = delete;

  struct impl;
  explicit internet_request(std::unique_ptr<impl> p);
  impl& get() { return *impl_; }

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace platform
