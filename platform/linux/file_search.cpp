// FindFirstFile / FindNextFile over a folder, with Windows wildcards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/internal/file_ops_internal.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform {
namespace {

using detail::attributes_of;
using detail::to_filetime;

find_data find_data_of(const struct stat& st, std::u16string name) {
  find_data d;
  d.attributes = attributes_of(st, name);
  d.times = {to_filetime(st.st_ctim), to_filetime(st.st_atim), to_filetime(st.st_mtim)};
  d.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  d.name = std::move(name);
  return d;
}

}  // namespace

// Compares case-insensitively for ASCII only. '?' consumes exactly one character and '*' any run,
// including none. For example, with "a*c" against "abbc", the star is recorded with mark 1; 'c'
// fails against 'b' twice, and the star retries with mark 2 and then 3, where 'c' matches and both
// ends are reached.
bool wildcard_match(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  // Iterative match with backtracking to the last '*'.
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || ascii_to_lower(pattern[p]) == ascii_to_lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // Records the star and where in the name it began, so a later mismatch can let this star
      // absorb one more character.
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // After a mismatch past a star, restart just after the star and let it swallow one more name
      // character.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // "name.*" also matches "name" without an extension, as on Windows.
  if (p + 2 == pattern.size() && pattern[p] == u'.' && pattern[p + 1] == u'*') return true;
  return p == pattern.size();
}

// An empty pattern, or one with no file-name part, fails with file_not_found and leaves entries_
// empty.
file_search::file_search(std::u16string_view pattern) {
  std::u16string folder = path_folder(pattern);
  std::u16string spec = path_file_name(pattern);
  if (pattern.empty() || spec.empty()) {
    set_last_error(win_error::file_not_found);
    return;
  }
  // A bare spec such as "*.txt" searches the current directory.
  if (folder.empty()) folder.push_back(u'.');
  const std::string native_folder = to_native_path(folder);
  const bool wild = spec.find_first_of(u"*?") != std::u16string::npos;
  // Without wildcards the name is looked up directly with stat. This yields at most one entry,
  // named after the last component of the native path.
  if (!wild) {
    const std::string native = to_native_path(path_join_unlimited(folder, spec));
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
      set_last_error(posix::missing_path_error(native));
      return;
    }
    auto slash = native.find_last_of('/');
    entries_.push_back(
        find_data_of(st, from_native_path(slash == std::string::npos ? native : native.substr(slash + 1))));
    set_last_error(0);
    return;
  }
  DIR* d = ::opendir(native_folder.c_str());
  if (!d) {
    set_last_error(win_error::path_not_found);
    return;
  }
  // readdir also yields "." and "..", which are kept when the spec matches them. fstatat follows
  // symlinks first, so a dangling link falls back to the link's own stat, and entries neither call
  // can stat are skipped.
  while (dirent* e = ::readdir(d)) {
    std::u16string name = utf8_to_utf16(e->d_name);
    if (!wildcard_match(spec, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 &&
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    entries_.push_back(find_data_of(st, std::move(name)));
  }
  ::closedir(d);
  // "." sorts first and ".." second. The rest sort case-insensitively for ASCII, and an exact
  // comparison breaks ties so names differing only in case keep a fixed order.
  auto rank = [](const std::u16string& n) { return n == u"." ? 0 : n == u".." ? 1 : 2; };
  std::sort(entries_.begin(), entries_.end(), [&](const find_data& a, const find_data& b) {
    if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
    int c = ascii_icompare(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  // A wildcard search that matches nothing reports file_not_found but still constructs normally.
  set_last_error(entries_.empty() ? win_error::file_not_found : win_error::success);
}

// Advances past the current entry. index_ stops at entries_.size(), so further calls after the end
// keep failing with no_more_files.
bool file_search::next() {
  if (index_ < entries_.size()) ++index_;
  if (index_ >= entries_.size()) return detail::fail(win_error::no_more_files);
  return true;
}

}  // namespace platform
