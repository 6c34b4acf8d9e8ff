/*
 * Stores records, which are lists of UTF-16 fields, as text lines of tab-separated UTF-8 fields.
 * Escaping turns '%', tab, CR and LF into "%XX", so a field never holds a separator, and reading
 * splits each line on tabs and undoes the escapes. Whole files are rewritten through
 * write_record_file. append_record adds one line under an exclusive lock, so concurrent writers
 * never interleave.
 */
#include "platform/internal/record_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/internal/posix.h"
#include "platform/text.h"

namespace platform::detail {
namespace {

// Returns the value of one hex digit in either case, or -1, which the caller takes to mean "not an
// escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string escape_record_field(std::u16string_view field) {
  std::string out;
  // Fields are escaped after conversion to UTF-8, so non-ASCII bytes pass through unchanged, while
  // a tab becomes "%09".
  for (char c : utf16_to_utf8(field)) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string unescape_record_field(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs '%' and two more characters. Otherwise hi is -1 and lo stays -1, so "%4" or
    // "%G1" is copied as it stands.
    const int hi = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return utf8_to_utf16(out);
}

std::vector<record> read_record_file(const std::string& native) {
  std::vector<record> out;
  std::ifstream in(native, std::ios::binary);
  std::string line;
  // A missing file gives an empty result, since the stream fails before the first line.
  // Consecutive tabs and empty lines yield empty fields.
  while (std::getline(in, line)) {
    record fields;
    const std::string_view rest(line);
    std::size_t i = 0;
    for (;;) {
      const std::size_t tab = rest.find('\t', i);
      fields.push_back(unescape_record_field(rest.substr(i, tab == std::string_view::npos ? tab : tab - i)));
      if (tab == std::string_view::npos) break;
      i = tab + 1;
    }
    out.push_back(std::move(fields));
  }
  return out;
}

std::string record_line(const record& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A record with zero fields gives an empty line, which reads back as one empty field.
    if (i) line += '\t';
    line += escape_record_field(fields[i]);
  }
  return line;
}

int append_whole_line(const std::string& native, std::string_view line) {
  const std::string text = std::string(line) + '\n';
  // O_APPEND puts each write at the end; the lock keeps a line that needs several writes whole.
  posix::exclusive_file_lock locked(native, O_WRONLY | O_APPEND);
  if (locked.fd() < 0) return locked.error();
  return posix::write_all(locked.fd(), text) ? 0 : errno;
}

bool append_record(const std::string& native, const record& fields) {
  return append_whole_line(native, record_line(fields)) == 0;
}

int write_record_file(const std::string& native, const std::vector<record>& records) {
  std::string text;
  for (const auto& r : records) text += record_line(r) + '\n';
  return posix::write_file_replacing(native, text);
}

}  // namespace platform::detail
