// The operations MoveFileEx was asked to delay until the next restart, kept in the prefix.
#include <unistd.h>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/internal/file_ops_internal.h"
#include "platform/internal/record_file.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string pending_file() { return state_folder() + "/pending_file_operations"; }

// Relative paths are made absolute against the current folder when recorded, so the later run does
// not depend on its own current folder; an empty path, or a getcwd failure, leaves the path as
// given.
std::u16string absolute_for_record(std::u16string_view path) {
  if (path.empty() || path_is_absolute(path)) return std::u16string(path);
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return std::u16string(path);
  return path_join_unlimited(from_native_path(cwd), path);
}

std::vector<pending_file_operation> read_pending(const std::string& file) {
  std::vector<pending_file_operation> out;
  for (auto& fields : detail::read_record_file(file)) {
    // Records with fewer than two fields are skipped, and fields past the second are ignored.
    if (fields.size() < 2) continue;
    out.push_back({std::move(fields[0]), std::move(fields[1])});
  }
  return out;
}

}  // namespace

namespace detail {

bool record_pending(std::u16string_view source, std::u16string_view target) {
  const std::string file = pending_file();
  // record_pending and run_pending_file_operations take the same lock, so an append cannot land
  // between the run's read and its unlink.
  posix::exclusive_file_lock lock(file + ".lock");
  if (!append_record(file, {absolute_for_record(source), absolute_for_record(target)}))
    return fail(win_error::write_fault);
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
    // An empty target means a delete: a folder goes through remove_directory, anything else
    // through delete_file.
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
