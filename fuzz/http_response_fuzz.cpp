// The response parser against arbitrary bytes: never a crash; the pieces handed out are the body
// kept; and as long as no limit can be reached (inputs below 8192 bytes), how the bytes are split
// changes nothing: whole, one byte at a time and in slices of 7 give the same outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/net/response_parser.h"

namespace {

struct outcome {
  std::uint32_t code = 0;
  bool complete = false;
  qv::win32::net::http_response response;
  std::string pieces;
};

outcome parse(const std::string& wire, std::size_t slice, bool closed) {
  using namespace qv::win32::net;
  outcome o;
  response_parser p(false);
  response_parser::piece_handler h = [&](const char* d, std::size_t n, std::uint64_t offset,
                                         bool&) -> std::uint32_t {
    if (offset != o.pieces.size()) std::abort();
    o.pieces.append(d, n);
    return 0;
  };
  std::size_t step = slice ? slice : (wire.empty() ? 1 : wire.size());
  for (std::size_t i = 0; i < wire.size() && !p.complete() && o.code == 0; i += step) {
    o.code = p.feed(wire.data() + i, std::min(step, wire.size() - i), o.response, h);
  }
  if (o.code == 0 && closed && !p.complete()) o.code = p.peer_closed();
  o.complete = p.complete();
  if (o.pieces != o.response.body) std::abort();
  return o;
}

bool same(const outcome& a, const outcome& b) {
  return a.code == b.code && a.complete == b.complete && a.pieces == b.pieces &&
         a.response.status_code == b.response.status_code && a.response.headers == b.response.headers &&
         a.response.chunked.trailers == b.response.chunked.trailers &&
         a.response.chunked.chunks.size() == b.response.chunked.chunks.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const bool closed = size > 0 && (bytes[0] & 1);
  outcome whole = parse(input, 0, closed);
  outcome single = parse(input, 1, closed);
  outcome sevens = parse(input, 7, closed);
  if (size < qv::win32::net::header_block_limit && (!same(whole, single) || !same(whole, sevens)))
    std::abort();
  return 0;
}
