// Incremental response parser: header block, then a body delimited by its length, by chunks or
// by the end of the connection. Bytes can arrive in any split; every piece of body goes to the
// caller's handler, with its offset, before the next bytes are parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/net/http_header_list.h"
#include "common/net/http_message.h"

namespace qv::win32::net {

// A header block or trailer without its end may grow to this many bytes; a chunk size line
// without its end must stay below it.
inline constexpr std::size_t header_block_limit = 8192;
// Chunk entries recorded per response; later chunks are decoded but not listed.
inline constexpr std::size_t chunk_record_limit = 65536;

class response_parser {
 public:
  static constexpr std::uint64_t unknown_length = ~static_cast<std::uint64_t>(0);

  // Called for each piece of body; `keep` (preset true) decides whether the piece is appended to
  // the response body. A non-zero result stops parsing and is returned by feed().
  using piece_handler =
      std::function<std::uint32_t(const char* data, std::size_t length, std::uint64_t offset, bool& keep)>;

  // `no_body`: the answer to a HEAD request, complete at its header block.
  explicit response_parser(bool no_body = false) : no_body_(no_body) {}

  // Takes all of `data`. 0 when it was parsed (complete() tells whether the message ended),
  // otherwise an error code (25000021, 26000004, 26000007, a handler's result, 20100013 when
  // the message was already complete, 20100001 without data).
  std::uint32_t feed(const char* data, std::size_t length, http_response& response,
                     const piece_handler& on_piece);

  // The peer closed the connection: 0 when that ends the message (a body without length or
  // chunks), else 26000001.
  std::uint32_t peer_closed();

  bool header_done() const { return header_done_; }
  bool complete() const { return complete_; }
  bool chunked() const { return chunked_; }
  std::uint64_t content_length() const { return content_length_; }
  std::uint64_t received() const { return received_; }

 private:
  std::uint32_t parse_header_block(http_response& response, std::size_t block_end);
  std::uint32_t feed_body(const char* p, std::size_t n, http_response& response,
                          const piece_handler& on_piece);
  std::uint32_t feed_chunked(const char* p, std::size_t n, http_response& response,
                             const piece_handler& on_piece);
  std::uint32_t deliver(const char* p, std::size_t n, http_response& response, const piece_handler& on_piece);

  enum class chunk_state { size_line, data, data_end, trailer };

  bool no_body_;
  std::string buffer_;  // header block bytes until its end is found
  bool header_done_ = false;
  bool chunked_ = false;
  std::uint64_t content_length_ = unknown_length;
  std::uint64_t received_ = 0;
  // Chunk decoder.
  chunk_state chunk_state_ = chunk_state::size_line;
  std::string chunk_buffer_;  // a size line or trailers not yet complete
  std::uint64_t chunk_size_ = 0;
  std::uint64_t chunk_consumed_ = 0;
  bool cr_seen_ = false;  // the "\r" after a chunk's data arrived alone
  bool last_chunk_ = false;
  bool trailers_done_ = false;
  bool complete_ = false;
};

// Header lines up to and including the blank line: "Name: value\r\n"... "\r\n". False when a
// line has no ':' or line end, or an empty name or value.
bool parse_header_lines(std::string_view text, http_header_list& out);

}  // namespace qv::win32::net
