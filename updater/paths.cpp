/*
 * Builds the updater's file locations by concatenation with backslash separators, from the
 * temporary folder, the product name and the version. The install directory is found by stripping
 * path components, and a package's digest file by adding a suffix.
 */
#include "updater/paths.h"

#include "platform/path.h"

namespace qv::updater {

derived_paths derive_paths(std::u16string_view temp_path, std::u16string_view product,
                           std::u16string_view version) {
  derived_paths p;
  std::u16string folder(product);
  folder += u"_LiveUD_";
  folder += version;
  p.work_dir = platform::path_join_unlimited(temp_path, folder);
  p.temp_exe_path = p.work_dir + u"\\" + std::u16string(updater_file_name);
  p.setup_path = p.work_dir + u"\\" + std::u16string(product) + u"Setup.exe";
  p.setup_tmp_path = p.setup_path + u".tmp";
  p.description_path = p.work_dir + u"\\" + std::u16string(description_file_name);
  return p;
}

std::u16string install_dir_of(std::u16string_view module) {
  // Taking the folder twice drops the file name and then its folder: "C:\B\Program\QVBexmere.exe"
  // gives "C:\B", and a bare file name gives an empty string.
  return platform::path_folder(platform::path_folder(module));
}

std::u16string digest_path_of(std::u16string_view setup_path) {
  return std::u16string(setup_path) + u".sha256";
}

}  // namespace qv::updater
