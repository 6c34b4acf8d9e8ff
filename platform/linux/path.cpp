/*
 * Handles Windows-style paths kept as UTF-16 and turns them into Linux paths, with '\' and '/'
 * both counting as separators. The string helpers split, join and trim paths without touching the
 * disk, and reuse the separator the text already uses. to_native_path maps a drive letter to the
 * folder from prefix_drive_folder, then resolves each component against the file system, accepting
 * names that differ only in ASCII case. from_native_path only converts UTF-8 to UTF-16.
 */
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {
namespace {

bool has_drive(std::u16string_view p) {
  return p.size() >= 2 && p[1] == u':' && ((p[0] >= u'a' && p[0] <= u'z') || (p[0] >= u'A' && p[0] <= u'Z'));
}

// Index of the last '\' or '/', or npos when there is none.
std::size_t last_separator(std::u16string_view p) {
  for (std::size_t i = p.size(); i > 0; --i) {
    if (is_path_separator(p[i - 1])) return i - 1;
  }
  return std::u16string_view::npos;
}

bool exists(const std::string& native) {
  struct stat st;
  // lstat, so a dangling symlink still counts as existing.
  return ::lstat(native.c_str(), &st) == 0;
}

// Finds the entry of `dir` whose name equals `name` ignoring ASCII case.
std::optional<std::string> find_case_insensitive(const std::string& dir, const std::string& name) {
  // An empty dir means the root, because to_native_path builds "" for absolute paths. When several
  // names match, the first in readdir order is taken.
  DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    if (ascii_iequals(std::string_view(e->d_name), name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

bool is_path_separator(char16_t c) { return c == u'\\' || c == u'/'; }
bool is_path_separator(char c) { return c == '\\' || c == '/'; }

bool path_is_absolute(std::u16string_view p) {
  if (!p.empty() && is_path_separator(p[0])) return true;
  // "\x" and "/x" are absolute, and so is "c:\x", but "c:x" is not.
  return has_drive(p) && p.size() >= 3 && is_path_separator(p[2]);
}

std::u16string path_join_unlimited(std::u16string_view folder, std::u16string_view name) {
  if (folder.empty()) return std::u16string(name);
  if (path_is_absolute(name)) return std::u16string(name);
  char16_t sep = u'\\';
  // The separator is '/' only when folder has '/' and no '\'. So "a/b" joined with "\c" gives
  // "a/b/c", since leading separators of name are dropped.
  if (folder.find(u'\\') == std::u16string_view::npos && folder.find(u'/') != std::u16string_view::npos)
    sep = u'/';
  std::u16string out(folder);
  while (!name.empty() && is_path_separator(name.front())) name.remove_prefix(1);
  if (!is_path_separator(out.back())) out.push_back(sep);
  out.append(name);
  return out;
}

std::optional<std::u16string> path_join(std::u16string_view folder, std::u16string_view name,
                                        std::size_t limit) {
  std::u16string r = path_join_unlimited(folder, name);
  // limit 0 means unlimited; otherwise the result must be shorter than limit.
  if (limit != 0 && r.size() >= limit) return std::nullopt;
  return r;
}

// At least one character is kept, so "\" stays as it is while "a\\" becomes "a".
std::u16string path_remove_trailing_separators(std::u16string_view p) {
  while (p.size() > 1 && is_path_separator(p.back())) p.remove_suffix(1);
  return std::u16string(p);
}

std::u16string path_add_trailing_separator(std::u16string_view p) {
  std::u16string out(p);
  if (out.empty() || !is_path_separator(out.back())) {
    out.push_back(out.find(u'\\') == std::u16string::npos && out.find(u'/') != std::u16string::npos ? u'/'
                                                                                                    : u'\\');
  }
  return out;
}

std::u16string path_file_name(std::u16string_view p) {
  std::u16string s = path_remove_trailing_separators(p);
  std::size_t i = last_separator(s);
  std::u16string name = i == std::u16string::npos ? s : s.substr(i + 1);
  // A bare drive such as "c:" has no file name.
  if (i == std::u16string::npos && has_drive(name) && name.size() == 2) return {};
  return name;
}

std::u16string path_folder(std::u16string_view p) {
  std::u16string s = path_remove_trailing_separators(p);
  std::size_t i = last_separator(s);
  if (i == std::u16string::npos) return {};
  // A separator at index 0 is kept, so "\a" gives "\".
  if (i == 0) return s.substr(0, 1);
  return s.substr(0, i);
}

std::u16string path_extension(std::u16string_view p) {
  std::u16string name = path_file_name(p);
  std::size_t dot = name.rfind(u'.');
  // A leading dot, as in ".profile", is not an extension.
  if (dot == std::u16string::npos || dot == 0) return {};
  return name.substr(dot);
}

std::u16string path_remove_extension(std::u16string_view p) {
  std::u16string ext = path_extension(p);
  std::u16string s = path_remove_trailing_separators(p);
  return ext.empty() ? s : s.substr(0, s.size() - ext.size());
}

std::string to_native_path(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  std::string root;
  std::u16string_view rest = path;
  if (has_drive(path)) {
    root = prefix_drive_folder(static_cast<char>(ascii_to_lower(path[0])));
    rest = path.substr(2);
  } else if (!path.empty() && is_path_separator(path[0])) {
    root = "";
  } else {
    root = ".";
  }
  std::size_t i = 0;
  // Repeated separators are skipped, so "a\\b" yields parts "a" and "b".
  while (i < rest.size()) {
    while (i < rest.size() && is_path_separator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_path_separator(rest[j])) ++j;
    if (j > i) parts.push_back(rest.substr(i, j - i));
    i = j;
  }
  std::string out = root;
  bool resolving = true;  // stop looking up once a component does not exist
  for (auto part : parts) {
    std::string name = utf16_to_utf8(part);
    std::string candidate = out + "/" + name;
    // Once a component cannot be found, lookups stop and later components are appended as given.
    // "." and ".." are never looked up.
    if (resolving && name != "." && name != ".." && !exists(candidate)) {
      if (auto real = find_case_insensitive(out, name)) {
        candidate = out + "/" + *real;
      } else {
        resolving = false;
      }
    }
    out = std::move(candidate);
  }
  // A path of only separators ends as "" and becomes "/".
  if (out.empty()) out = "/";
  // Relative results start with "./", which is dropped; an empty relative path becomes ".".
  if (out.rfind("./", 0) == 0 && root == ".") out.erase(0, 2);
  if (out.empty()) out = ".";
  return out;
}

std::string to_native_path(std::string_view utf8_path) { return to_native_path(utf8_to_utf16(utf8_path)); }

std::u16string from_native_path(std::string_view native) { return utf8_to_utf16(native); }

}  // namespace platform
