// qv.filesystem.dir_utility: false (or "") on failure, nil for a wrong self.
#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/path_rules.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// Stateless; the methods here ignore the instance, and kit::global_object uses its rows table when
// registering.
struct dir_utility {
  static constexpr kit::global_row rows[] = {
      {"qv.filesystem.dir_utility", "qv.filesystem.dir_utility.class"}};
};
using object = kit::global_object<dir_utility>;

using predicate = bool (*)(std::u16string_view);

// One instantiation per predicate, so each table row holds a plain function. Argument 2 is read as
// a UTF-16 path; an empty one sets kInvalidArgument and returns false without calling P.
template <predicate P>
int boolean_of_path(lua_State* L) {
  return object::method(L, false, [&](dir_utility&) {
    const std::u16string path = kit::wide(L, 2);
    if (path.empty()) {
      platform::set_last_error(kInvalidArgument);
      return kit::push_value(L, false);
    }
    return kit::push_value(L, P(path));
  });
}

bool dir_exists(std::u16string_view path) { return platform::is_directory(path); }

// Lists "*" and fails on the first entry whose name is empty or does not start with '.', so only
// entries with a leading dot are passed over. A folder that cannot be listed counts as not empty.
bool empty_directory(std::u16string_view path) {
  if (!platform::is_directory(path)) return false;
  platform::file_search search(platform::path_join_unlimited(path, u"*"));
  if (!search.valid()) return false;
  do {
    const std::u16string& name = search.current().name;
    if (name.empty() || name[0] != u'.') return false;
  } while (search.next());
  return true;
}

bool remove_dir(std::u16string_view path) { return platform::remove_directory(path); }
bool make_dir(std::u16string_view path) { return platform::create_directory(path); }

// Every entry of the folder goes, then the folder itself. Sub-folders are removed by the
// platform's tree removal, which deletes symbolic links instead of following them.
bool delete_tree(std::u16string_view path) {
  if (!platform::is_directory(path)) {
    platform::set_last_error(kInvalidArgument);
    return false;
  }
  // The trailing separator lets each entry name be appended directly.
  const std::u16string folder = platform::path_add_trailing_separator(path);
  platform::file_search search(folder + u"*.*");
  for (bool more = search.valid(); more; more = search.next()) {
    const platform::find_data& entry = search.current();
    if (entry.name == u"." || entry.name == u"..") continue;
    const std::u16string full = folder + entry.name;
    // Per-entry results are ignored; the outcome is judged once at the end.
    if (entry.attributes & platform::file_attribute::directory) {
      platform::remove_directory_tree(full);
    } else if (platform::ascii_iequals(entry.name, std::u16string_view(u"Thumbs.db"))) {
      platform::delete_file(full);
    } else {
      // Attributes are reset to normal first, clearing a read-only flag that would block the
      // delete.
      platform::set_file_attributes(full, platform::file_attribute::normal);
      platform::delete_file(full);
    }
  }
  platform::remove_directory(path);
  // Success means the path no longer exists, whatever the individual deletes returned.
  return !platform::path_exists(path);
}

// An existing folder succeeds at once. If creating the tree fails with anything but
// already_exists, the parent from get_upper_dir is built first and the path retried; the parent
// must be non-empty and shorter, so the recursion ends. The answer is whether the folder exists
// afterwards.
bool make_tree(std::u16string_view path) {
  if (platform::is_directory(path)) return true;
  const std::uint32_t rc = platform::create_directory_tree(path);
  if (rc != 0 && rc != platform::win_error::already_exists) {
    const std::u16string parent = get_upper_dir(path);
    if (!parent.empty() && parent.size() < path.size()) {
      make_tree(parent);
      platform::create_directory_tree(path);
    }
  }
  return platform::is_directory(path);
}

// Gives an empty string when the working directory cannot be read, otherwise the path with '/'
// added unless it already ends in a separator.
std::u16string current_working_directory() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  std::u16string out = platform::from_native_path(cwd.string());
  if (!out.empty() && !platform::is_path_separator(out.back())) out += u'/';
  return out;
}

int get_current_working_directory(lua_State* L) {
  return object::method(L, "", [&](dir_utility&) {
    return kit::push_value(L, std::u16string_view(current_working_directory()));
  });
}

// On failure the error code goes to set_last_error_from_errno before false is returned.
bool set_cwd(std::u16string_view path) {
  std::error_code ec;
  std::filesystem::current_path(platform::to_native_path(path), ec);
  if (ec) platform::set_last_error_from_errno(ec.value());
  return !ec;
}

// set_current_working_directory goes through boolean_of_path, so an empty path is refused before
// set_cwd runs. The null row ends the table.
const QVLRT_METHOD kMethods[] = {{"is_dir", boolean_of_path<dir_exists>, 0},
                                 {"is_empty_directory", boolean_of_path<empty_directory>, 0},
                                 {"get_current_working_directory", get_current_working_directory, 0},
                                 {"set_current_working_directory", boolean_of_path<set_cwd>, 0},
                                 {"delete_dir", boolean_of_path<remove_dir>, 0},
                                 {"delete_dir_tree", boolean_of_path<delete_tree>, 0},
                                 {"make_dir", boolean_of_path<make_dir>, 0},
                                 {"make_dir_tree", boolean_of_path<make_tree>, 0},
                                 {nullptr, nullptr, 0}};

}  // namespace

void RegisterDirUtility(QVLRT_ENV env) { object::register_in(env, kMethods); }

}  // namespace qv::scriptlib
