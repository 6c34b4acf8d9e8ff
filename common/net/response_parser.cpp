/*
 * Turns response bytes into an http_response as they arrive. feed() gathers bytes until the blank
 * line ending the header block, parses the status line and headers once, then passes every later
 * byte to feed_body. feed_body counts bytes against Content-Length, passes everything when no
 * length is known, or runs the chunk decoder in feed_chunked, which cycles through size line, data
 * and CRLF before reading trailers. Each body byte goes through deliver, which advances received_
 * and shows the piece to the caller's handler before it is kept. peer_closed decides whether a
 * closed connection ends the message.
 */
#include "common/net/response_parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/net/net_errors.h"
#include "common/net/protocol.h"
#include "platform/text.h"

namespace qv::win32::net {
namespace {

// The ceiling for leading_decimal. It is one below unknown_length, so no Content-Length value,
// however long, is mistaken for the marker of a body that runs until close.
constexpr std::uint64_t saturated = response_parser::unknown_length - 1;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Decimal digits at the front of s (after blanks), saturating; 0 without digits (like atoi).
std::uint64_t leading_decimal(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  std::uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Saturates instead of wrapping: once v*10+d would pass `saturated`, the result stays there,
    // so a forty-digit length gives `saturated`, never a small wrapped number.
    v = v > (saturated - d) / 10 ? saturated : v * 10 + d;
  }
  return v;
}

// The chunk size as sscanf("%x") reads it: blanks, an optional 0x, hexadecimal digits.
bool parse_hex_size(std::string_view s, std::uint64_t& out) {
  std::size_t i = 0;
  // Besides blanks, skips CR, LF, VT and FF as leading white space.
  while (i < s.size() && (is_blank(s[i]) || s[i] == '\r' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f'))
    ++i;
  if (i < s.size() && s[i] == '+') ++i;
  // 0x is skipped only when a hex digit follows, so "0x" alone reads the digit 0, stops at 'x' and
  // yields size 0.
  if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
    i += 2;
  }
  std::uint64_t v = 0;
  std::size_t digits = 0;
  // Stops at the first non-hex character, so ";name=value" after the size is left for
  // parse_extensions.
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    // Example: "123456789abcdef01" has 17 digits; after 16, v's top nibble is 1, so the 17th is
    // refused.
    if (v >> 60) return false;  // more than 64 bits is no size
    v = (v << 4) | d;
    ++digits;
  }
  // An empty line, or one beginning with a non-hex character such as "zz", has no size.
  if (digits == 0) return false;
  out = v;
  return true;
}

std::string_view trim(std::string_view s, char extra = '\0') {
  // An `extra` of '\0' strips blanks only; with '"', quotes and blanks are peeled from both ends
  // in any mix.
  auto strip = [&](char c) { return is_blank(c) || (extra && c == extra); };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

// Splits the text after the first ';' into ordered name/value pairs; a line without ';' adds
// nothing. "4; name = value ;quoted="q v"; flag" gives (name, value), (quoted, q v) and (flag,
// "").
void parse_extensions(std::string_view line, http_chunk& chunk) {
  std::size_t semi = line.find(';');
  if (semi == std::string_view::npos) return;
  std::string_view rest = line.substr(semi + 1);
  for (;;) {
    std::size_t next = rest.find(';');
    std::string_view item = rest.substr(0, next);
    std::size_t eq = item.find('=');
    std::string_view name = trim(item.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    value = trim(trim(value), '"');
    chunk.extensions.emplace_back(std::string(name), std::string(value));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
}

// Needs a non-empty version, a space and a code of 1 to 10 digits that is non-zero and fits 32
// bits; the reason phrase is everything after the second space, possibly empty. "HTTP/1.1 404 Not
// Found" gives HTTP/1.1, 404 and "Not Found".
bool parse_status_line(std::string_view line, http_response& r) {
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return false;
  std::string_view version = line.substr(0, sp);
  std::string_view rest = line.substr(sp + 1);
  std::size_t sp2 = rest.find(' ');
  std::string_view code = rest.substr(0, sp2);
  // Capping the code at ten digits keeps the 64-bit accumulator from overflowing before the 32-bit
  // range check.
  if (code.empty() || code.size() > 10) return false;
  std::uint64_t status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
    status = status * 10 + static_cast<unsigned>(c - '0');
  }
  if (status == 0 || status > 0xFFFFFFFFull) return false;
  // r is written only after the whole line has passed, so a rejected line leaves it unchanged.
  r.version.assign(version);
  r.status_code = static_cast<std::uint32_t>(status);
  r.reason_phrase.assign(sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1));
  return true;
}

}  // namespace

// Reads CRLF-ended lines until an empty one. A line ends at its first CR, which must be followed
// by LF, so a bare CR inside a value fails. Exactly one space after the colon is dropped: "A:
// three " stores " three ". Headers added before a failing line remain in out.
bool parse_header_lines(std::string_view text, http_header_list& out) {
  std::size_t pos = 0;
  for (;;) {
    // Nothing after the blank line is examined.
    if (text.substr(pos, 2) == "\r\n") return true;
    std::size_t cr = text.find('\r', pos);
    if (cr == std::string_view::npos || cr + 1 >= text.size() || text[cr + 1] != '\n') return false;
    std::string_view line = text.substr(pos, cr - pos);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value.empty()) return false;
    out.add(std::string(line.substr(0, colon)), std::string(value));
    pos = cr + 2;
  }
}

// block_end includes the closing "\r\n\r\n", so the byte after the first CR is always inside the
// block.
std::uint32_t response_parser::parse_header_block(http_response& response, std::size_t block_end) {
  std::string_view block(buffer_.data(), block_end);
  std::size_t line_end = block.find('\r');
  if (line_end == std::string_view::npos || block[line_end + 1] != '\n') return error::bad_header_block;
  if (!parse_status_line(block.substr(0, line_end), response)) return error::bad_header_block;
  std::uint32_t status = response.status_code;
  // HEAD answers and 204, 205 and 304 carry no body whatever the headers say; the length is forced
  // to 0, and feed() completes at the header block.
  if (no_body_ || status == 204 || status == 205 || status == 304) {
    content_length_ = 0;
  } else {
    // Only the header block is searched: body bytes that happen to arrive with it say nothing.
    std::size_t at = block.find(protocol::content_length);
    // Without the header, content_length_ stays unknown_length, and unless the message is chunked
    // the body runs until peer_closed().
    if (at != std::string_view::npos) {
      // Skips the name and one further character, expected to be ':'; leading_decimal then skips
      // blanks, so "Content-Length: 5" reads 5.
      std::size_t after = at + std::strlen(protocol::content_length) + 1;
      content_length_ = after <= block.size() ? leading_decimal(block.substr(after)) : 0;
    }
  }
  if (!parse_header_lines(block.substr(line_end + 2), response.headers)) return error::bad_header_block;
  const std::string& te = response.headers.get(protocol::transfer_encoding);
  // Only the first seven characters are compared, ignoring case, so "ChUnKeD" counts; a chunked
  // body then ignores content_length_.
  chunked_ = te.size() >= 7 && platform::ascii_iequals(std::string_view(te).substr(0, 7), protocol::chunked);
  return 0;
}

// offset is the number of body bytes seen before this piece, so handler offsets run 0, n1, n1+n2
// with no gaps; received_ advances even when the handler drops the piece or fails.
std::uint32_t response_parser::deliver(const char* p, std::size_t n, http_response& response,
                                       const piece_handler& on_piece) {
  std::uint64_t offset = received_;
  received_ += n;
  bool keep = true;
  std::uint32_t rc = on_piece ? on_piece(p, n, offset, keep) : 0;
  if (rc != 0) return rc;
  if (keep) response.body.append(p, n);
  return 0;
}

std::uint32_t response_parser::feed(const char* data, std::size_t length, http_response& response,
                                    const piece_handler& on_piece) {
  if (complete_) return error::already_complete;
  if (!data || length == 0) return error::parser_no_data;
  if (!header_done_) {
    // Restarting three bytes back finds a "\r\n\r\n" split across calls, such as "\r\n\r" followed
    // by "\n", without rescanning the whole buffer.
    std::size_t search_from = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    buffer_.append(data, length);
    std::size_t end = buffer_.find("\r\n\r\n", search_from);
    if (end == std::string::npos) {
      // Only an unfinished block is limited: 8193 bytes with no blank line fail, while a finished
      // block of any length is parsed.
      if (buffer_.size() > header_block_limit) return error::bad_framing;
      return 0;
    }
    end += 4;
    std::uint32_t rc = parse_header_block(response, end);
    if (rc != 0) return rc;
    header_done_ = true;
    received_ = 0;
    // Bytes after the block are copied out before buffer_ is released, then parsed as body in this
    // same call.
    std::string rest = buffer_.substr(end);
    buffer_.clear();
    buffer_.shrink_to_fit();
    // With zero length the message is complete here, and any bytes after the block are not read.
    if (content_length_ == 0) {
      complete_ = true;
      return 0;
    }
    if (rest.empty()) return 0;
    return feed_body(rest.data(), rest.size(), response, on_piece);
  }
  return feed_body(data, length, response, on_piece);
}

std::uint32_t response_parser::feed_body(const char* p, std::size_t n, http_response& response,
                                         const piece_handler& on_piece) {
  if (chunked_) return feed_chunked(p, n, response, on_piece);
  std::size_t take = n;
  if (content_length_ != unknown_length) {
    // Never reads past the declared length: with Content-Length 2 and "hello", take is min(2 - 0,
    // 5) = 2, and "llo" is dropped.
    take = static_cast<std::size_t>(std::min<std::uint64_t>(content_length_ - received_, n));
  }
  if (take > 0) {
    std::uint32_t rc = deliver(p, take, response, on_piece);
    if (rc != 0) return rc;
  }
  // A body of unknown length never completes here; only peer_closed ends it.
  if (content_length_ != unknown_length && received_ == content_length_) complete_ = true;
  return 0;
}

std::uint32_t response_parser::feed_chunked(const char* p, std::size_t n, http_response& response,
                                            const piece_handler& on_piece) {
  // Each pass consumes input and may switch state; it returns when input runs out mid-state and
  // ends once the trailer completes the message.
  while (!complete_) {
    switch (chunk_state_) {
      case chunk_state::data: {
        if (n == 0) return 0;
        std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_ - chunk_consumed_, n));
        std::uint32_t rc = deliver(p, take, response, on_piece);
        if (rc != 0) return rc;
        p += take;
        n -= take;
        chunk_consumed_ += take;
        if (chunk_consumed_ == chunk_size_) chunk_state_ = chunk_state::data_end;
        break;
      }
      case chunk_state::data_end: {
        if (n == 0) return 0;
        // CR then LF must follow each chunk's data; cr_seen_ carries a lone CR into the next call,
        // as with "abc\r" followed by "\n".
        char want = cr_seen_ ? '\n' : '\r';
        if (*p != want) return error::bad_framing;
        ++p;
        --n;
        if (cr_seen_) {
          cr_seen_ = false;
          chunk_state_ = chunk_state::size_line;
        } else {
          cr_seen_ = true;
        }
        break;
      }
      case chunk_state::size_line: {
        if (n == 0) return 0;
        // The line ends at the first "\r\n", which may straddle what was buffered and p.
        std::size_t end = std::string::npos;
        // A CR that ended the previous call and an LF that begins this one close the line at p[0].
        if (!chunk_buffer_.empty() && chunk_buffer_.back() == '\r' && p[0] == '\n') {
          end = 0;
        } else {
          // Starting at 1 keeps p[i - 1] inside p; a pair beginning at p[0] is found at i = 1.
          for (std::size_t i = 1; i < n; ++i) {
            if (p[i] == '\n' && p[i - 1] == '\r') {
              end = i;
              break;
            }
          }
        }
        if (end == std::string::npos) {
          chunk_buffer_.append(p, n);
          // Only a line still without its CRLF is limited: it fails at 8192 buffered bytes, while
          // a longer line arriving whole in one call is parsed.
          if (chunk_buffer_.size() >= header_block_limit) return error::bad_framing;
          return 0;
        }
        std::string_view line;
        // With nothing buffered, the scan guarantees end >= 1, so the line is p up to its CR.
        if (chunk_buffer_.empty() && end >= 1) {
          line = std::string_view(p, end - 1);  // the whole line is here: no copy
        } else {
          chunk_buffer_.append(p, end + 1);
          line = std::string_view(chunk_buffer_.data(), chunk_buffer_.size() - 2);
        }
        p += end + 1;
        n -= end + 1;
        std::uint64_t size = 0;
        if (!parse_hex_size(line, size)) return error::bad_chunk_size;
        if (size == 0) {
          last_chunk_ = true;
          chunk_state_ = chunk_state::trailer;
        } else {
          // Chunks past chunk_record_limit are still decoded; only their size and extensions go
          // unrecorded.
          if (response.chunked.chunks.size() < chunk_record_limit) {
            http_chunk chunk;
            chunk.size = size;
            parse_extensions(line, chunk);
            response.chunked.chunks.push_back(std::move(chunk));
          }
          chunk_size_ = size;
          chunk_consumed_ = 0;
          chunk_state_ = chunk_state::data;
        }
        // line may point into chunk_buffer_, so the buffer is cleared only after size and
        // extensions have been read from it.
        chunk_buffer_.clear();
        break;
      }
      case chunk_state::trailer: {
        chunk_buffer_.append(p, n);
        p += n;
        n = 0;
        if (chunk_buffer_.size() < 2) return 0;
        // "0\r\n\r\n": an immediate blank line means there are no trailers.
        if (chunk_buffer_.compare(0, 2, "\r\n") == 0) {
          trailers_done_ = true;
          complete_ = true;
          break;
        }
        std::size_t end = chunk_buffer_.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (chunk_buffer_.size() > header_block_limit) return error::bad_framing;
          return 0;
        }
        // Trailer fields end at the first blank line and are parsed like header lines; any bytes
        // after that are discarded by the clear below.
        if (!parse_header_lines(std::string_view(chunk_buffer_.data(), end + 4), response.chunked.trailers)) {
          return error::bad_framing;
        }
        trailers_done_ = true;
        complete_ = true;
        break;
      }
    }
  }
  chunk_buffer_.clear();
  return 0;
}

// A close-delimited body (header done, not chunked, no Content-Length) ends cleanly. A close
// before the header block ends, mid-chunk, or short of the declared length returns
// connection_closed.
std::uint32_t response_parser::peer_closed() {
  if (complete_) return 0;
  if (header_done_ && !chunked_ && content_length_ == unknown_length) {
    complete_ = true;
    return 0;
  }
  return error::connection_closed;
}

}  // namespace qv::win32::net
