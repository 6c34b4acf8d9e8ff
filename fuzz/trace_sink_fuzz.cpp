// The trace sink reader against arbitrary files: every record it returns is exactly the bytes
// at its place in the file (its Size field, header fields and payload), the records tile the
// file from the header on, an error is reported exactly when bytes are left over, and a payload
// that decodes as a text line has exactly that line's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/event_trace.h"

namespace {

std::uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const auto contents = platform::parse_trace_sink(data);
  std::size_t at = 16;
  for (const auto& r : contents.records) {
    if (at + r.header.Size > data.size() || r.header.Size < 48) std::abort();
    if (get16(data, at) != r.header.Size || r.payload.size() != r.header.Size - 48u) std::abort();
    if (static_cast<unsigned char>(data[at + 4]) != r.header.Class.Type) std::abort();
    if (std::memcmp(data.data() + at + 48, r.payload.data(), r.payload.size()) != 0) std::abort();
    if (const auto line = platform::decode_trace_text_line(r.payload)) {
      if (r.payload.size() != 34 + 2 * (line->text.size() + 1)) std::abort();
      if (get16(r.payload, 32) != 2 * (line->text.size() + 1)) std::abort();
    }
    at += r.header.Size;
  }
  const bool sink =
      data.size() >= 16 && data.substr(0, 8) == "QVTRACE1" && get16(data, 8) == 1 && get16(data, 10) == 0;
  if (!sink && (contents.error.empty() || !contents.records.empty())) std::abort();
  if (sink && contents.error.empty() != (at == data.size())) std::abort();
  return 0;
}
