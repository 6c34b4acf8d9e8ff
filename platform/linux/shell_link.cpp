/*
 * Stores a shell link as a small text file: a "[Shell Link]" header line, then one key=value line
 * per field, each ended by CRLF. On save, text fields are converted to UTF-8 and percent-escaped
 * so no value can break its line. On load they are unescaped back to UTF-16, and the two integer
 * fields are parsed with range checks.
 */
#include "platform/shell_link.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::string_view header = "[Shell Link]";

// Only '%', CR and LF are escaped, which is enough for unescape to restore the value exactly. '='
// needs no escape because load splits each line at its first '='.
std::string escape(std::u16string_view value) {
  std::string out;
  for (char c : utf16_to_utf8(value)) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// Each '%' followed by two hex digits becomes that byte before the UTF-8 to UTF-16 conversion, so
// "a%0Db" gives "a\rb". A '%' without two hex digits after it is kept as it is.
std::u16string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return utf8_to_utf16(out);
}

// At most 11 characters leaves room for "-2147483648". The value builds up in 64 bits, so
// "2147483648" fails the range check and yields nullopt. "", "-" and any non-digit such as a '+'
// sign also yield nullopt.
std::optional<std::int32_t> parse_int(std::string_view s) {
  if (s.empty() || s.size() > 11) return std::nullopt;
  std::size_t i = 0;
  bool neg = s[0] == '-';
  if (neg) ++i;
  if (i >= s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  v = neg ? -v : v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace

bool save_shell_link(std::u16string_view link_path, const shell_link& link) {
  if (link_path.empty()) {
    set_last_error(win_error::invalid_parameter);
    return false;
  }
  std::string text(header);
  text += "\r\n";
  auto line = [&](const char* key, const std::string& value) {
    text += std::string(key) + "=" + value + "\r\n";
  };
  line("Target", escape(link.target));
  line("Arguments", escape(link.arguments));
  line("WorkingDirectory", escape(link.working_directory));
  line("Description", escape(link.description));
  line("IconLocation", escape(link.icon_path));
  line("IconIndex", std::to_string(link.icon_index));
  line("ShowCommand", std::to_string(link.show_command));
  return write_file_replacing(link_path, text);
}

std::optional<shell_link> load_shell_link(std::u16string_view link_path) {
  file_stream in;
  if (!in.open(link_path, "rb")) return std::nullopt;
  std::string text;
  char buf[4096];
  while (std::size_t n = in.read(buf, sizeof buf)) {
    text.append(buf, n);
    if (text.size() > (1u << 20)) break;  // a link is small; anything bigger is not one
  }
  if (in.failed()) return std::nullopt;
  std::size_t pos = 0;
  bool seen_header = false;
  shell_link link;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view l(text.data() + pos, end - pos);
    pos = end + 1;
    // Both CRLF and bare LF line ends are accepted, and blank lines are skipped everywhere, even
    // before the header.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) continue;
    if (!seen_header) {
      // The first non-empty line must be the header exactly; anything else stops parsing, and the
      // load then fails with invalid_data.
      if (l != header) break;
      seen_header = true;
      continue;
    }
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    // The key ends at the first '=', so a value may itself hold '='. Unknown keys and lines
    // without '=' are ignored, and a repeated key overwrites the earlier value.
    std::string_view key = l.substr(0, eq), value = l.substr(eq + 1);
    if (key == "Target") {
      link.target = unescape(value);
    } else if (key == "Arguments") {
      link.arguments = unescape(value);
    } else if (key == "WorkingDirectory") {
      link.working_directory = unescape(value);
    } else if (key == "Description") {
      link.description = unescape(value);
    } else if (key == "IconLocation") {
      link.icon_path = unescape(value);
    } else if (key == "IconIndex") {
      // A missing key leaves the field at shell_link's default. A present but unparsable number
      // gives 0 for IconIndex and 1 for ShowCommand.
      link.icon_index = parse_int(value).value_or(0);
    } else if (key == "ShowCommand") {
      link.show_command = parse_int(value).value_or(1);
    }
  }
  if (!seen_header) {
    set_last_error(win_error::invalid_data);
    return std::nullopt;
  }
  set_last_error(0);
  return link;
}

bool delete_shell_link(std::u16string_view link_path) { return delete_file(link_path); }

}  // namespace platform
