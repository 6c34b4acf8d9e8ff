// The operations MoveFileEx was asked to delay until the next restart, kept in the prefix.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/internal/file_ops_internal.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string pending_file() { return state_folder() + "/pending_file_operations"; }

std::string escape_field(const std::string& s) {
  std::string out;
  for (char c : s) {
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

std::string unescape_field(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::u16string absolute_for_record(std::u16string_view path) {
  if (path.empty() || path_is_absolute(path)) return std::u16string(path);
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return std::u16string(path);
  return path_join_unlimited(from_native_path(cwd), path);
}

std::vector<pending_file_operation> read_pending(const std::string& file) {
  std::vector<pending_file_operation> out;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.push_back({utf8_to_utf16(unescape_field(line.substr(0, tab))), utf8_to_utf16(unescape_field(line.substr(tab + 1)))});
  }
  return out;
}

}  // namespace

namespace detail {

bool record_pending(std::u16string_view source, std::u16string_view target) {
  const std::string file = pending_file();
  posix::exclusive_file_lock lock(file + ".lock");
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << escape_field(utf16_to_utf8(absolute_for_record(source))) << '\t'
      << escape_field(utf16_to_utf8(absolute_for_record(target))) << '\n';
  out.flush();
  if (!out) return fail(win_error::write_fault);
  set_last_error(0);
  return true;
}

}  // namespace detail

std::vector<pending_file_operation> pending_file_operations() { return read_pending(pending_file()); }

std::size_t run_pending_file_operations() {
  const std::string file = pending_file();
  posix::exclusive_file_lock lock(file + ".lock");
  std::size_t done = 0;
  for (const auto& op : read_pending(file)) {
    bool ok;
    if (op.target.empty()) {
      ok = is_directory(op.source) ? remove_directory(op.source) : delete_file(op.source);
    } else {
      ok = move_file(op.source, op.target, move_flags::replace_existing | move_flags::copy_allowed);
    }
    if (ok) ++done;
  }
  ::unlink(file.c_str());
  return done;
}

}  // namespace platform
