// The sink reader and the text-line payload, shared by every build (the format is ours).
#include "platform/event_trace.h"

#include <cstring>

namespace platform {
namespace {

// The header is 8 bytes of magic, then the format version at offset 8, then 4 bytes the reader
// does not check.
constexpr std::size_t file_header_size = 16;
// This is 48 by the static_assert; it is the fixed front of every record.
constexpr std::size_t record_header_size = sizeof(EVENT_TRACE_HEADER);

// Little-endian values are assembled byte by byte, so the result does not depend on host byte
// order or alignment. Callers must already know that every byte read lies inside b.
std::uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t get32(std::string_view b, std::size_t at) {
  return std::uint32_t{get16(b, at)} | (std::uint32_t{get16(b, at + 2)} << 16);
}
std::uint64_t get64(std::string_view b, std::size_t at) {
  return std::uint64_t{get32(b, at)} | (std::uint64_t{get32(b, at + 4)} << 32);
}
// Data1 to Data3 are read little-endian and Data4 is copied as raw bytes, giving the 16-byte
// layout the sink format describes.
GUID get_guid(std::string_view b, std::size_t at) {
  GUID g{};
  g.Data1 = get32(b, at);
  g.Data2 = get16(b, at + 4);
  g.Data3 = get16(b, at + 6);
  std::memcpy(g.Data4, b.data() + at + 8, 8);
  return g;
}

}  // namespace

// Stops at the first damaged spot. Records decoded before it stay in result, and error says what
// stopped the parse and at which offset, so a partly written file still gives up its whole
// records.
trace_sink_contents parse_trace_sink(std::string_view bytes) {
  trace_sink_contents result;
  if (bytes.size() < file_header_size || bytes.substr(0, 8) != "QVTRACE1") {
    result.error = "not a trace sink (no QVTRACE1 header)";
    return result;
  }
  if (get32(bytes, 8) != 1) {
    result.error = "unknown sink format version " + std::to_string(get32(bytes, 8));
    return result;
  }
  std::size_t at = file_header_size;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    if (left < record_header_size) {
      result.error = "truncated record header at offset " + std::to_string(at);
      return result;
    }
    const std::uint16_t size = get16(bytes, at);
    // A Size below 48 would make the payload length negative. A Size of 0 would also leave `at`
    // unchanged and loop forever.
    if (size < record_header_size) {
      result.error =
          "record size " + std::to_string(size) + " below the header's at offset " + std::to_string(at);
      return result;
    }
    // Example: with 60 bytes left and a Size of 80, the record would run past the end of the file.
    if (size > left) {
      result.error = "truncated record at offset " + std::to_string(at);
      return result;
    }
    trace_record r{};
    r.header.Size = size;
    r.header.FieldTypeFlags = get16(bytes, at + 2);
    r.header.Class.Type = static_cast<std::uint8_t>(bytes[at + 4]);
    r.header.Class.Level = static_cast<std::uint8_t>(bytes[at + 5]);
    r.header.Class.Version = get16(bytes, at + 6);
    r.header.ThreadId = get32(bytes, at + 8);
    r.header.ProcessId = get32(bytes, at + 12);
    r.header.TimeStamp = static_cast<std::int64_t>(get64(bytes, at + 16));
    r.header.Guid = get_guid(bytes, at + 24);
    r.header.ClientContext = get32(bytes, at + 40);
    r.header.Flags = get32(bytes, at + 44);
    r.payload.assign(bytes.substr(at + record_header_size, size - record_header_size));
    result.records.push_back(std::move(r));
    // Records are packed back to back, so the next one starts exactly Size bytes further on.
    at += size;
  }
  return result;
}

std::optional<trace_text_line> decode_trace_text_line(std::string_view payload) {
  // The fixed part is 16 bytes of GUID, 16 of SYSTEMTIME and a 2-byte length. The shortest valid
  // payload adds only a 2-byte terminator, giving 36 bytes.
  constexpr std::size_t fixed = 16 + 16 + 2;
  if (payload.size() < fixed + 2) return std::nullopt;
  trace_text_line line{};
  line.control_guid = get_guid(payload, 0);
  std::uint16_t* fields[] = {&line.time.wYear,   &line.time.wMonth,       &line.time.wDayOfWeek,
                             &line.time.wDay,    &line.time.wHour,        &line.time.wMinute,
                             &line.time.wSecond, &line.time.wMilliseconds};
  for (std::size_t i = 0; i < 8; ++i) *fields[i] = get16(payload, 16 + 2 * i);
  const std::uint16_t length = get16(payload, 32);
  // The length counts the text and its terminator, and the payload ends there.
  if (length < 2 || length % 2 != 0 || payload.size() != fixed + length) return std::nullopt;
  // Example: "abc" has length 8 (three characters plus the terminator, 2 bytes each), so chars is
  // 3 and the terminator sits at offset 34 + 6 = 40.
  const std::size_t chars = length / 2 - 1;
  // The length must end on a zero character; a nonzero last character means the text is not
  // terminated where the length says.
  if (get16(payload, fixed + 2 * chars) != 0) return std::nullopt;
  line.text.resize(chars);
  for (std::size_t i = 0; i < chars; ++i) line.text[i] = static_cast<char16_t>(get16(payload, fixed + 2 * i));
  return line;
}

}  // namespace platform
