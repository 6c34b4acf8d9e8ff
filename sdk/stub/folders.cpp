#include "sdk/stub/folders.h"

#include <filesystem>
#include <random>
#include <vector>

#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace stub {

std::u16string temp_folder() { return platform::path_remove_trailing_separators(platform::temp_path()); }

std::u16string program_files_folder() { return platform::special_folder(platform::csidl::program_files); }

std::u16string default_install_folder() {
  return platform::path_join_unlimited(program_files_folder(), kProductFolder);
}

std::u16string work_folder_lock_name(const std::u16string& folder_name) {
  return u"QVBexmereSetupWork-" + folder_name;
}

std::optional<work_folder> make_fresh_work_folder() {
  const std::u16string temp = temp_folder();
  platform::create_directory_tree(temp);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::u16string name = kWorkFolderPrefix +
                                platform::utf8_to_utf16(std::to_string(platform::current_process_id())) +
                                u"_" + platform::utf8_to_utf16(std::to_string(rd() % 1000000));
    // The lock comes first: a folder that exists is always held by its setup, so a cleaner in
    // another setup never takes a folder that is being made.
    platform::named_mutex lock = platform::named_mutex::create(work_folder_lock_name(name));
    if (!lock.valid() || lock.already_existed()) continue;
    const std::u16string folder = platform::path_join_unlimited(temp, name);
    if (platform::create_directory(folder)) return work_folder{folder, std::move(lock)};
  }
  return std::nullopt;
}

int remove_abandoned_work_folders() {
  namespace fs = std::filesystem;
  const std::string temp = platform::to_native_path(temp_folder());
  std::vector<std::string> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("QVSetup_", 0) != 0) continue;
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    candidates.push_back(name);
  }
  int removed = 0;
  for (const std::string& name : candidates) {
    // Held while removing: a setup that happens to pick the same name meanwhile picks another.
    platform::named_mutex lock =
        platform::named_mutex::create(work_folder_lock_name(platform::utf8_to_utf16(name)));
    if (!lock.valid() || lock.already_existed()) continue;  // in use by a running setup
    if (platform::remove_tree(temp + "/" + name)) ++removed;
  }
  return removed;
}

}  // namespace stub
