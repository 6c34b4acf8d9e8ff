#include "sdk/stub/folders.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace stub {

// With a prefix both live on its drive C like on Windows; without one they are the user's.
std::u16string temp_folder() {
  if (platform::prefix_root()) return u"C:\\Windows\\Temp";
  const char* tmp = std::getenv("TMPDIR");
  return platform::from_native_path(tmp && *tmp ? tmp : "/tmp");
}

std::u16string program_files_folder() {
  if (platform::prefix_root()) return u"C:\\Program Files";
  const char* home = std::getenv("HOME");
  return platform::from_native_path(std::string(home && *home ? home : "/tmp") + "/.local/opt");
}

std::u16string default_install_folder() {
  return platform::path_join_unlimited(program_files_folder(), kProductFolder);
}

std::u16string make_fresh_work_folder() {
  const std::u16string temp = temp_folder();
  platform::make_folders(platform::to_native_path(temp));
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::u16string name = u"QVSetup_" + platform::utf8_to_utf16(std::to_string(platform::current_process_id())) +
                                u"_" + platform::utf8_to_utf16(std::to_string(rd() % 1000000));
    const std::u16string folder = platform::path_join_unlimited(temp, name);
    std::error_code ec;
    if (std::filesystem::create_directory(platform::to_native_path(folder), ec)) return folder;
  }
  return {};
}

}  // namespace stub
