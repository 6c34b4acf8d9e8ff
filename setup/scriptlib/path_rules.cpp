/*
 * Splits a path text into file name, main name, extension, root and folders by scanning for
 * separator characters, without touching the file system. A rule with no answer returns an empty
 * string and leaves kInvalidArgument as the last error through invalid(). get_file_main_name and
 * get_file_ext build on get_file_name, and get_upper_dir builds on get_path_dir.
 */
#include "setup/scriptlib/path_rules.h"

#include "platform/error.h"
#include "platform/path.h"

namespace qv::scriptlib {
namespace {

// Scans backward and returns the index of the last separator, or npos when the path has none or is
// empty.
std::size_t last_separator(std::u16string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (platform::is_path_separator(path[i - 1])) return i - 1;
  return std::u16string_view::npos;
}

std::u16string invalid() {
  platform::set_last_error(kInvalidArgument);
  return {};
}

}  // namespace

std::u16string get_file_name(std::u16string_view path) {
  if (path.empty()) return invalid();
  const std::size_t sep = last_separator(path);
  // A path ending in a separator, such as "C:\a\", gives an empty name with no error.
  return std::u16string(sep == std::u16string_view::npos ? path : path.substr(sep + 1));
}

std::u16string get_file_main_name(std::u16string_view path) {
  if (path.empty()) return invalid();
  const std::u16string name = get_file_name(path);
  // The dot is looked for only in the name, so a dot in a folder does not count: "C:\a.b\c" gives
  // "c".
  const std::size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

std::u16string get_file_ext(std::u16string_view path) {
  if (path.empty()) return invalid();
  const std::u16string name = get_file_name(path);
  const std::size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

std::u16string get_path_root(std::u16string_view path) {
  // The root keeps its first separator: "C:\a\b" gives "C:\". An empty path or one with no
  // separator is invalid.
  for (std::size_t i = 0; i < path.size(); ++i)
    if (platform::is_path_separator(path[i])) return std::u16string(path.substr(0, i + 1));
  return invalid();
}

std::u16string get_path_dir(std::u16string_view path) {
  const std::size_t sep = last_separator(path);
  if (sep == std::u16string_view::npos) return invalid();
  return std::u16string(path.substr(0, sep + 1));
}

std::u16string get_upper_dir(std::u16string_view path) {
  // One trailing separator is dropped first, so "C:\a\b\" and "C:\a\b" both give "C:\a\", while
  // "C:\" becomes "C:", which has no separator and is invalid.
  if (!path.empty() && platform::is_path_separator(path.back())) path.remove_suffix(1);
  return get_path_dir(path);
}

}  // namespace qv::scriptlib
