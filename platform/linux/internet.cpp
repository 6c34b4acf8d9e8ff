/*
 * Emulates a blocking HTTP client in the style of WinINet on top of libcurl's multi interface.
 * internet_open stores a user agent and a proxy choice in a session. internet_open_url builds one
 * easy handle per request, attaches it to its own multi handle and drives the transfer until the
 * final response's headers are complete, so status and header queries need no further network
 * work. internet_read_file then drives the same handle on demand. on_header and on_body fill the
 * shared impl state that these calls read, and errors are reported through set_last_error.
 */
#include "platform/internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/text.h"

namespace platform {

struct internet_session::impl {
  std::string user_agent;
  internet_access access = internet_access::preconfigured;
};

struct internet_request::impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Marks the easy handle as added to multi, so the destructor removes it only in that case.
  bool attached = false;

  std::string body;          // received and not yet read
  std::size_t body_pos = 0;  // first unread byte
  // Set by the blank line that ends the final response's headers, or by the first body byte.
  bool headers_done = false;
  bool finished = false;
  // curl's completion code; it stays CURLE_OK until a CURLMSG_DONE for this handle arrives.
  CURLcode result = CURLE_OK;
  // Headers of the response being received; the last one is the final response.
  std::string content_length, content_type, location;
  bool have_content_length = false, have_content_type = false, have_location = false;

  // The easy handle must leave the multi handle before either is freed. The header list is freed
  // last, after the handle that referenced it.
  ~impl() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
  }
};

internet_session::internet_session(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
internet_session::~internet_session() = default;
internet_request::internet_request(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
internet_request::~internet_request() = default;

namespace {

// curl_global_init is not thread-safe, so it runs once per process behind call_once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Any code not listed becomes internal_error.
std::uint32_t error_from_curl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return internet_error::cannot_connect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return internet_error::name_not_resolved;
    case CURLE_OPERATION_TIMEDOUT:
      return internet_error::timeout;
    case CURLE_URL_MALFORMAT:
      return internet_error::invalid_url;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return internet_error::unrecognized_scheme;
    case CURLE_TOO_MANY_REDIRECTS:
      return internet_error::redirect_failed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return internet_error::secure_failure;
    case CURLE_SEND_ERROR:
      return internet_error::connection_reset;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return internet_error::connection_aborted;
    default:
      return internet_error::internal_error;
  }
}

// Only trailing CR and LF are stripped, since header lines end with CRLF.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Only these codes count as redirects that curl follows; 300 and 304 end the header phase like any
// other final response.
bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// curl calls this once per header line for every response in a redirect chain, including each
// status line and the blank line that ends each header block. Returning the full length tells curl
// the line was consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<internet_request::impl*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a redirect or an interim response): forget the last one's.
    r->have_content_length = r->have_content_type = r->have_location = false;
    r->content_length.clear();
    r->content_type.clear();
    r->location.clear();
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
    // Example: with 100 Continue followed by 200, the first blank line is interim and ignored, and
    // the second marks the headers done. A 302 with a Location header is followed by curl, so its
    // blank line is skipped. A 302 without Location ends the header phase.
    bool interim = code >= 100 && code < 200;
    bool redirected = is_followed_redirect(code) && r->have_location;
    if (!interim && !redirected) r->headers_done = true;
    return line.size();
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  // Header names match case-insensitively, and a repeated header keeps its last value.
  std::string name = ascii_lower(trim(line.substr(0, colon)));
  std::string value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    r->content_length = value;
    r->have_content_length = true;
  } else if (name == "content-type") {
    r->content_type = value;
    r->have_content_type = true;
  } else if (name == "location") {
    r->location = value;
    r->have_location = true;
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<internet_request::impl*>(user);
  // Body data means the headers are over, even if no final blank line was recognized.
  r->headers_done = true;
  r->body.append(data, size * count);
  return size * count;
}

// One round of the transfer: lets curl move whatever is ready, waiting up to a second.
void drive(internet_request::impl& r) {
  int running = 0;
  curl_multi_perform(r.multi, &running);
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(r.multi, &left)) {
    // Only completion of this request's easy handle is recorded; each request has its own multi
    // handle.
    if (m->msg == CURLMSG_DONE && m->easy_handle == r.easy) {
      r.finished = true;
      r.result = m->data.result;
    }
  }
  // When unread body is already buffered, it returns without waiting so the caller can consume
  // that data first.
  if (r.finished || r.body_pos < r.body.size()) return;
  if (running == 0) {
    // Nothing left to run and no completion message: treat as done with what we have.
    r.finished = true;
    return;
  }
  // Blocks for up to 1000 ms for socket activity and returns early as soon as any arrives.
  curl_multi_poll(r.multi, nullptr, 0, 1000, nullptr);
}

}  // namespace

// No connection is made here; only the user agent and access mode are stored.
internet_session_ptr internet_open(std::u16string_view user_agent, internet_access access) {
  global_init();
  auto p = std::make_unique<internet_session::impl>();
  p->user_agent = utf16_to_utf8(user_agent);
  p->access = access;
  return std::make_unique<internet_session>(std::move(p));
}

internet_request_ptr internet_open_url(internet_session& session, std::u16string_view url,
                                       std::u16string_view headers, std::uint32_t flags) {
  auto r = std::make_unique<internet_request::impl>();
  r->multi = curl_multi_init();
  r->easy = curl_easy_init();
  if (!r->multi || !r->easy) {
    set_last_error(internet_error::internal_error);
    return nullptr;
  }
  const std::string url8 = utf16_to_utf8(url);
  CURL* e = r->easy;
  curl_easy_setopt(e, CURLOPT_URL, url8.c_str());
  // Restricts both the first request and any redirect target to HTTP and HTTPS; other schemes fail
  // as unsupported_protocol.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, session.get().user_agent.c_str());
  // Proxy CONNECT responses are kept out of on_header, so they are not mistaken for the server's
  // response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024L);
  // The library's own limits, so a dead, stalling or trickling server ends the transfer instead
  // of hanging it.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
  const low_speed_rule slow = download_low_speed_rule();
  // A zero rate disables the low-speed abort. For example, a rule of 100 bytes per second over 30
  // seconds aborts a transfer that averages under 100 bytes per second for 30 seconds.
  if (slow.bytes_per_second > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(slow.bytes_per_second));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(slow.seconds));
  }
  // An empty proxy string turns off any proxy, including one set in the environment. Otherwise
  // curl's default proxy handling applies.
  if (session.get().access == internet_access::direct) curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  // Both callbacks receive the impl pointer. It stays valid after the move into internet_request,
  // because only the unique_ptr moves.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());

  std::string extra = utf16_to_utf8(headers);
  std::size_t start = 0;
  // Extra headers are split on CRLF, empty lines are skipped, and a last line without CRLF is
  // still added. For example, "A: 1\r\n\r\nB: 2" gives exactly two headers.
  while (start < extra.size()) {
    std::size_t end = extra.find("\r\n", start);
    if (end == std::string::npos) end = extra.size();
    std::string line = extra.substr(start, end - start);
    if (!line.empty()) r->headers = curl_slist_append(r->headers, line.c_str());
    start = end + 2;
  }
  if (flags & internet_flag_reload) {
    r->headers = curl_slist_append(r->headers, "Pragma: no-cache");
    r->headers = curl_slist_append(r->headers, "Cache-Control: no-cache");
  }
  if (r->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);

  if (curl_multi_add_handle(r->multi, e) != CURLM_OK) {
    set_last_error(internet_error::internal_error);
    return nullptr;
  }
  r->attached = true;
  while (!r->headers_done && !r->finished) drive(*r);
  // A transfer that ended without headers reports curl's error. If curl reported success or sent
  // no completion message, it reports connection_aborted.
  if (!r->headers_done) {
    set_last_error(r->result == CURLE_OK ? internet_error::connection_aborted : error_from_curl(r->result));
    return nullptr;
  }
  return std::make_unique<internet_request>(std::move(r));
}

// The status code comes straight from curl and always succeeds; the content length is parsed from
// the raw header text.
bool http_query_info_number(internet_request& request, http_query query, std::uint32_t& out) {
  auto& r = request.get();
  if (query == http_query::status_code) {
    long code = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &code);
    out = static_cast<std::uint32_t>(code);
    return true;
  }
  if (query == http_query::content_length) {
    if (!r.have_content_length) {
      set_last_error(internet_error::header_not_found);
      return false;
    }
    std::uint64_t v = 0;
    bool any = false;
    // Reads leading digits only and clamps at 0xFFFFFFFF. For example, "12abc" gives 12, and any
    // larger value gives 4294967295. An empty value, or one starting with a non-digit, fails with
    // invalid_data.
    for (char c : r.content_length) {
      if (c < '0' || c > '9') break;
      v = v * 10 + static_cast<unsigned>(c - '0');
      if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
      any = true;
    }
    if (!any) {
      set_last_error(win_error::invalid_data);
      return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  set_last_error(win_error::invalid_parameter);
  return false;
}

bool http_query_info_text(internet_request& request, http_query query, std::u16string& out,
                          std::size_t buffer_chars) {
  auto& r = request.get();
  std::string value;
  bool have = false;
  switch (query) {
    case http_query::status_code: {
      long code = 0;
      curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &code);
      value = std::to_string(code);
      have = true;
      break;
    }
    case http_query::content_length:
      value = r.content_length;
      have = r.have_content_length;
      break;
    case http_query::content_type:
      value = r.content_type;
      have = r.have_content_type;
      break;
    case http_query::location:
      value = r.location;
      have = r.have_location;
      break;
  }
  if (!have) {
    set_last_error(internet_error::header_not_found);
    return false;
  }
  std::u16string wide = utf8_to_utf16(value);
  // buffer_chars must leave room for a terminating null, so a value of n characters needs n+1. For
  // example, "text/html" (9 characters) needs 10.
  if (wide.size() + 1 > buffer_chars) {
    set_last_error(win_error::insufficient_buffer);
    return false;
  }
  out = std::move(wide);
  return true;
}

bool internet_read_file(internet_request& request, void* buffer, std::uint32_t size, std::uint32_t& read) {
  // Like a synchronous InternetReadFile: the buffer is filled unless the body ends first.
  auto& r = request.get();
  read = 0;
  auto* out = static_cast<char*>(buffer);
  while (read < size) {
    // Once drained, the buffer is reset before driving more data, so it does not grow to hold the
    // whole download.
    if (r.body_pos == r.body.size()) {
      if (r.finished) break;
      r.body.clear();
      r.body_pos = 0;
      drive(r);
      continue;
    }
    std::size_t n = std::min<std::size_t>(r.body.size() - r.body_pos, size - read);
    std::memcpy(out + read, r.body.data() + r.body_pos, n);
    r.body_pos += n;
    read += static_cast<std::uint32_t>(n);
  }
  if (read > 0) return true;  // a failure after these bytes is reported by the next call
  // An empty read with no error means the body has ended.
  if (r.result != CURLE_OK) {
    set_last_error(error_from_curl(r.result));
    return false;
  }
  return true;
}

}  // namespace platform
