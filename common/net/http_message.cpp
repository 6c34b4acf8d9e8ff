#include "common/net/http_message.h"

#include <charconv>

#include "common/net/protocol.h"
#include "platform/text.h"

namespace qv::win32::net {

std::string serialize_request(const http_request& request) {
  // Only a reserve: 4 per header covers ": " and CRLF, and if the estimate is short, append still
  // grows the string.
  std::size_t size =
      request.method.size() + request.request_uri.size() + request.version.size() + 32 + request.body.size();
  for (const auto& h : request.headers) size += h.first.size() + h.second.size() + 4;
  std::string out;
  out.reserve(size);
  out.append(request.method).append(protocol::sp).append(request.request_uri).append(protocol::sp);
  out.append(request.version).append(protocol::crlf);
  // has is exact, so only a header spelled exactly like protocol::content_length stops the added
  // one; the added line comes before all given headers.
  if (!request.body.empty() && !request.headers.has(protocol::content_length)) {
    out.append(protocol::content_length).append(protocol::colon_sp);
    out.append(std::to_string(request.body.size())).append(protocol::crlf);
  }
  for (const auto& h : request.headers) {
    out.append(h.first).append(protocol::colon_sp).append(h.second).append(protocol::crlf);
  }
  out.append(protocol::crlf);
  out.append(request.body);
  return out;
}

std::string http_url::host_header() const {
  if (port == protocol::default_port) return host;
  return host + ":" + std::to_string(port);
}

namespace {
// atoi: optional blanks and sign, then digits; stops at the first other character.
long long leading_integer(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Pinning above 0xFFFFFFFF keeps v from overflowing on long runs of digits.
    if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL + 1;  // saturate: far outside any port
  }
  return negative ? -v : v;
}
}  // namespace

std::optional<http_url> parse_http_url(std::string_view url) {
  std::string_view scheme = protocol::scheme;
  if (url.size() <= scheme.size() || !platform::ascii_iequals(url.substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  http_url out;
  // The last ':' in the authority splits off the port, which is read like atoi: "h:12ab" gives 12,
  // while "h:x" gives 0 and fails.
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    out.host.assign(authority);
    out.port = protocol::default_port;
  } else {
    out.host.assign(authority.substr(0, colon));
    long long port = leading_integer(authority.substr(colon + 1));
    // A port that does not fit 16 bits is unusable rather than silently another port.
    if (port <= 0 || port > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
  }
  if (out.host.empty()) return std::nullopt;
  // With no '/' the path is "/"; otherwise it keeps everything from the first '/', query and
  // fragment included.
  out.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  return out;
}

std::optional<http_request> make_get_request(std::string_view url, const http_header_list* extra) {
  auto u = parse_http_url(url);
  if (!u) return std::nullopt;
  http_request r;
  r.method = protocol::method_get;
  r.request_uri = u->path;
  r.version = protocol::http_1_1;
  // Host comes first, then the extra headers in their own order, with no check for duplicates.
  r.headers.add(protocol::host, u->host_header());
  if (extra) {
    for (const auto& h : *extra) r.headers.add(h.first, h.second);
  }
  return r;
}

}  // namespace qv::win32::net
