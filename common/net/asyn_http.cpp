/*
 * Runs one HTTP request at a time over an asyn_tcp_socket. request() takes host and port from the
 * Host header, keeps or replaces the socket, resets the request state and sends; the socket's
 * events then move the request forward: on_sent and on_recv feed the response parser, and
 * try_finish hands the response to the sink or follows a redirect by calling request() again.
 * Every call into the sink keeps a weak_ptr copy of alive_ and the current generation_ first, so a
 * handler that destroys the client or starts over makes the code stop touching members and return
 * error::released_in_event.
 */
#include "common/net/asyn_http.h"

#include <cstdlib>

#include "common/net/net_errors.h"
#include "common/net/protocol.h"
#include "platform/text.h"

namespace qv::win32::net {

namespace {

// atol of the text after ':' in a "Host" value, taken modulo 65536.
std::uint16_t host_port(std::string_view s) {
  // Examples: "8080" gives 8080, "70000" gives 70000 & 0xFFFF = 4464, "-1" gives 65535, and "x"
  // gives 0, which request() refuses.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint32_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
  if (negative) v = 0u - v;
  return static_cast<std::uint16_t>(v & 0xFFFFu);
}

bool is_redirect(std::uint32_t status) {
  // Only these four statuses are followed; any other, 308 included, reaches on_response as the
  // final response.
  return status == 301 || status == 302 || status == 303 || status == 307;
}

}  // namespace

bool asyn_http::stopped(const std::weak_ptr<char>& alive, const asyn_http* self, std::uint64_t generation) {
  // Checked first: generation_ is read only while alive_ still exists, that is, while the object
  // does.
  if (alive.expired()) return true;
  // A different generation means reset_request_state ran inside the handler (close, fail or a new
  // request), so the event belongs to a request that is over.
  return generation != self->generation_;
}

// The socket reports its events to this object.
asyn_http::asyn_http(asyn_http_event* sink) : sink_(sink), socket_(this) {}

asyn_http::~asyn_http() {
  reset_request_state();
  socket_.destroy();
}

// Leaves the socket, host_, port_ and redirect_count_ alone, so a redirect keeps its connection
// and its count across the next request().
void asyn_http::reset_request_state() {
  id_ = 0;
  requesting_ = false;
  request_sent_ = false;
  response_complete_ = false;
  request_ = http_request();
  response_.reset();
  parser_.reset();
  // Bumping generation_ is what lets an event already in progress find out, through stopped(),
  // that its request is over.
  ++generation_;
}

void asyn_http::close() {
  reset_request_state();
  // A new request starts its own count of redirects.
  redirect_count_ = 0;
  socket_.set_timeout(no_timeout);
  socket_.destroy();
  // With host_ and port_ cleared, the next request() counts as a new host and creates a fresh
  // socket.
  host_.clear();
  port_ = 0;
}

bool asyn_http::request(std::uint32_t id, const http_request& request) {
  if (requesting_) return false;
  const std::string& host_value = request.headers.get(protocol::host);
  if (host_value.empty()) return false;
  std::string_view hv = host_value;
  // "example:8080" gives host "example" and port 8080; with no colon the port is
  // protocol::default_port.
  std::size_t colon = hv.find(':');
  std::string host(hv.substr(0, colon));
  std::uint16_t port =
      colon == std::string_view::npos ? protocol::default_port : host_port(hv.substr(colon + 1));
  // "example:" or "example:abc" yields port 0 and is refused, as is a Host value starting with
  // ':'.
  if (host.empty() || port == 0) return false;
  // A connection kept for another host or port is dropped, so bytes never go to the wrong server.
  if (host != host_ || port != port_) {
    socket_.destroy();
    host_ = host;
    port_ = port;
  }
  if (!socket_.has_window() && !socket_.create(host_, port_)) return false;
  std::string wire = serialize_request(request);
  // The state is in place before the bytes go out: a kept connection may finish sending (and
  // call the events) inside send().
  reset_request_state();
  requesting_ = true;
  id_ = id;
  request_ = request;
  // A reused kept connection is not idle, so only sockets that must connect are counted.
  if (socket_.state() == asyn_tcp_socket::idle) ++connections_opened_;
  std::weak_ptr<char> alive = alive_;
  std::uint64_t generation = generation_;
  bool accepted = socket_.send(wire.data(), wire.size());
  // The client was destroyed inside send(): its members must not be touched.
  if (alive.expired()) return accepted;
  // When send() refuses and no handler has started anything since, the state is undone so
  // is_requesting() is false again.
  if (!accepted && generation == generation_) reset_request_state();
  return accepted;
}

bool asyn_http::request(std::uint32_t id, std::string_view url) {
  auto r = make_get_request(url);
  return r ? request(id, *r) : false;
}

bool asyn_http::request(std::uint32_t id, std::string_view url, const http_header_list& extra_headers) {
  auto r = make_get_request(url, &extra_headers);
  return r ? request(id, *r) : false;
}

void asyn_http::set_recv_timeout(std::uint32_t milliseconds) {
  recv_timeout_ = milliseconds;
  if (request_sent_ && !response_complete_) socket_.set_timeout(milliseconds);
}

std::uint32_t asyn_http::fail(std::uint32_t code) {
  std::uint32_t id = id_;
  close();
  std::weak_ptr<char> alive = alive_;
  if (sink_) sink_->on_error(id, code);
  return alive.expired() ? error::released_in_event : code;
}

std::uint32_t asyn_http::on_connected(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t) {
  return 0;
}

std::uint32_t asyn_http::on_sent(std::uint64_t total_bytes) {
  if (!requesting_) return 0;
  request_sent_ = true;
  if (!response_complete_) socket_.set_timeout(recv_timeout_);
  std::weak_ptr<char> alive = alive_;
  std::uint64_t generation = generation_;
  if (sink_) sink_->on_request_send_piece(id_, &request_, total_bytes, total_bytes);
  if (stopped(alive, this, generation)) return error::released_in_event;
  return try_finish();
}

std::uint32_t asyn_http::on_send_progress(std::uint64_t bytes_sent, std::uint64_t total_bytes) {
  if (!requesting_) return 0;
  std::weak_ptr<char> alive = alive_;
  std::uint64_t generation = generation_;
  if (sink_) sink_->on_request_send_piece(id_, &request_, bytes_sent, total_bytes);
  return stopped(alive, this, generation) ? error::released_in_event : 0;
}

std::uint32_t asyn_http::on_recv(const char* data, std::size_t length, std::size_t& consumed) {
  // All bytes are always taken; the parser keeps what it needs itself.
  consumed = length;
  if (!requesting_) {
    // Bytes nobody asked for would be taken for the start of the next response.
    socket_.close();
    return 0;
  }
  if (response_complete_) return 0;  // after the message, while the request is still going out
  if (!response_) {
    response_ = std::make_unique<http_response>();
    // The parser is told whether the request was HEAD, since such a response has headers only.
    parser_ = std::make_unique<response_parser>(request_.method == protocol::method_head);
  }
  std::weak_ptr<char> alive = alive_;
  std::uint64_t generation = generation_;
  // The handler gets the id and response taken here, not members that a handler's reset could
  // change.
  http_response* response = response_.get();
  std::uint32_t id = id_;
  response_parser::piece_handler on_piece = [&](const char* p, std::size_t n, std::uint64_t offset,
                                                bool& keep) -> std::uint32_t {
    std::uint32_t rc = sink_ ? sink_->on_response_piece(id, response, p, n, offset, keep) : 0;
    if (stopped(alive, this, generation)) return error::released_in_event;
    return rc;
  };
  std::uint32_t rc = parser_->feed(data, length, *response, on_piece);
  if (rc == error::released_in_event) return rc;  // the client may be gone: touch nothing
  if (rc != 0) return fail(rc);
  // Parts of a message are waiting; later on_recv calls continue feeding the same parser.
  if (!parser_->complete()) return 0;
  response_complete_ = true;
  // The receive timeout is over once the message is whole.
  socket_.set_timeout(no_timeout);
  return try_finish();
}

std::uint32_t asyn_http::on_error(std::uint32_t code) {
  if (!requesting_) return 0;
  return fail(code);
}

std::uint32_t asyn_http::on_closed() {
  if (!requesting_) return 0;
  // The parser accepts the close as the end of the message (peer_closed() returns 0), as with a
  // body that runs until the close.
  if (parser_ && !response_complete_ && parser_->peer_closed() == 0) {
    response_complete_ = true;
    socket_.set_timeout(no_timeout);
    return try_finish();
  }
  // The response was whole before the close; the request may still be finishing its send.
  if (response_complete_) return try_finish();
  return fail(error::connection_closed);
}

std::uint32_t asyn_http::try_finish() {
  if (!request_sent_ || !response_complete_) return 0;
  if (!response_) return fail(error::already_complete);
  // The connection is kept only when both the request and the response carry Connection:
  // keep-alive, compared case-insensitively; otherwise it is closed before the sink hears
  // anything.
  bool keep = platform::ascii_iequals(request_.headers.get(protocol::connection), protocol::keep_alive) &&
              platform::ascii_iequals(response_->headers.get(protocol::connection), protocol::keep_alive);
  if (!keep) socket_.close();
  if (is_redirect(response_->status_code)) return redirect();
  redirect_count_ = 0;
  // Moved out so reset_request_state does not free it; it is freed when this method returns, after
  // on_response.
  std::unique_ptr<http_response> response = std::move(response_);
  std::uint32_t id = id_;
  reset_request_state();
  std::weak_ptr<char> alive = alive_;
  if (sink_) sink_->on_response(id, response.get());
  return alive.expired() ? error::released_in_event : 0;
}

std::uint32_t asyn_http::redirect() {
  // redirect_count_ counts redirects already followed: with max_redirects 5 the counts 0 to 4 are
  // followed and a sixth redirect response fails.
  if (redirect_count_ >= max_redirects) return fail(error::too_many_redirects);
  // A redirect without a target names nowhere to go.
  const std::string& target = response_->headers.get(protocol::location);
  if (target.empty()) return fail(error::bad_redirect);
  std::optional<http_url> url;
  std::string_view scheme = protocol::scheme;
  if (target.size() >= scheme.size() &&
      platform::ascii_iequals(std::string_view(target).substr(0, scheme.size()), scheme)) {
    url = parse_http_url(target);
  } else {
    // A relative target is made absolute on the current server: host_ "h", port_ 8080 and target
    // "x" give protocol::scheme followed by "h:8080/x".
    std::string absolute = std::string(protocol::scheme) + host_;
    if (port_ != protocol::default_port) absolute += ":" + std::to_string(port_);
    // A target that already names a path from the root gets no second "/".
    if (target.front() != '/') absolute += "/";
    absolute += target;
    url = parse_http_url(absolute);
  }
  if (!url) return fail(error::bad_redirect);
  ++redirect_count_;
  // The method, headers and body of the original request go along; only the URI and Host change.
  http_request next = request_;
  next.request_uri = url->path;
  next.headers.set(protocol::host, url->host_header());
  std::uint32_t id = id_;
  // Cleared so request() accepts the next request; redirect_count_ is kept for the chain.
  reset_request_state();
  std::weak_ptr<char> alive = alive_;
  if (!request(id, next)) {
    if (alive.expired()) return error::released_in_event;
    return fail(error::bad_redirect);
  }
  return alive.expired() ? error::released_in_event : 0;
}

}  // namespace qv::win32::net
