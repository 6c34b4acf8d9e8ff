#include "sdk/stub/folders.h"

#include <random>

#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace stub {

std::u16string temp_folder() { return platform::path_remove_trailing_separators(platform::temp_path()); }

std::u16string program_files_folder() { return platform::special_folder(platform::csidl::program_files); }

std::u16string default_install_folder() {
  return platform::path_join_unlimited(program_files_folder(), kProductFolder);
}

std::u16string make_fresh_work_folder() {
  const std::u16string temp = temp_folder();
  platform::create_directory_tree(temp);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::u16string name = u"QVSetup_" + platform::utf8_to_utf16(std::to_string(platform::current_process_id())) +
                                u"_" + platform::utf8_to_utf16(std::to_string(rd() % 1000000));
    const std::u16string folder = platform::path_join_unlimited(temp, name);
    if (platform::create_directory(folder)) return folder;
  }
  return {};
}

}  // namespace stub
