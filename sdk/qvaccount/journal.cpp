#include "sdk/qvaccount/journal.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/prefix.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace qvaccount {
namespace {

void append_quoted(std::string& out, std::u16string_view text) {
  const std::string utf8 = platform::utf16_to_utf8(text);
  out += '"';
  for (const char c : utf8) {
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

// The whole file; "" when there is none yet, nullopt when it is there but cannot be read (the
// journal must not lose its earlier lines).
std::optional<std::string> read_whole(const std::u16string& path) {
  std::string content;
  if (!platform::path_exists(path)) return content;
  platform::file_stream file;
  if (!file.open(path, "rb")) return std::nullopt;
  char buffer[8192];
  for (;;) {
    const std::size_t n = file.read(buffer, sizeof buffer);
    content.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (file.failed()) return std::nullopt;
  return content;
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
  if (auto named = platform::prefix_setting("qvaccount_journal"); named && !named->empty())
    return platform::utf8_to_utf16(*named);
  return platform::utf8_to_utf16(platform::state_folder()) + u"/QVAccount.journal";
}

bool append_journal_line(std::string_view line) {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const std::u16string path = journal_path();
  // Read, extend and replace: the file is small (one test's calls), and a reader then only
  // ever sees whole lines.
  std::optional<std::string> content = read_whole(path);
  if (content) {
    content->append(line);
    *content += '\n';
    if (platform::write_file_replacing(path, *content)) return true;
  }
  std::fprintf(stderr, "QVAccount: the journal %s cannot be written\n",
               platform::utf16_to_utf8(path).c_str());
  return false;
}

}  // namespace qvaccount
