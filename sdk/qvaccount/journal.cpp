/*
 * Builds the journal's text lines and appends them to a file. journal_line writes the interface
 * name, the slot and each argument, with numbers in decimal and strings through append_quoted.
 * journal_path picks the file from the prefix setting or from the state folder.
 * append_journal_line writes one line there and reports a failure on standard error.
 */
#include "sdk/qvaccount/journal.h"

#include <cstdio>

#include "platform/file_stream.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace qvaccount {
namespace {

// The text is converted to UTF-8 first and then escaped byte by byte. Bytes from 0x80 up pass
// through unchanged, so multi-byte characters stay whole.
void append_quoted(std::string& out, std::u16string_view text) {
  const std::string utf8 = platform::utf16_to_utf8(text);
  out += '"';
  for (const char c : utf8) {
    // The unsigned copy keeps bytes from 0x80 up out of the control-character test, where a signed
    // char would read them as negative.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string journal_line(std::string_view interface_name, int slot,
                         std::initializer_list<journal_value> args) {
  std::string line(interface_name);
  line += ' ';
  line += std::to_string(slot);
  for (const journal_value& arg : args) {
    line += ' ';
    if (const auto* i = std::get_if<std::int64_t>(&arg)) {
      line += std::to_string(*i);
    } else if (const auto* u = std::get_if<std::uint64_t>(&arg)) {
      line += std::to_string(*u);
    } else {
      append_quoted(line, std::get<std::u16string_view>(arg));
    }
  }
  return line;
}

std::u16string journal_path() {
  // An empty setting counts as unset and falls back to the state folder.
  if (auto named = platform::prefix_setting("qvaccount_journal"); named && !named->empty())
    return platform::utf8_to_utf16(*named);
  return platform::utf8_to_utf16(platform::state_folder()) + u"/QVAccount.journal";
}

bool append_journal_line(std::string_view line) {
  const std::u16string path = journal_path();
  // One whole line per call, appended under the file's lock: a reader only ever sees whole lines.
  if (platform::append_line(path, line)) return true;
  std::fprintf(stderr, "QVAccount: the journal %s cannot be written\n",
               platform::utf16_to_utf8(path).c_str());
  return false;
}

}  // namespace qvaccount
