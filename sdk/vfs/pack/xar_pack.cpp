/*
 * Builds zip archives with libarchive. write_xar streams each (name, content) pair as a regular
 * file with mode 0644 into "<path>.partial", closes it, and only then renames it over the target,
 * so an early failure never leaves a half-written archive under the target name.
 * pack_folder_to_xar reads each regular file under a folder into memory and hands the whole list
 * to write_xar.
 */
#include "sdk/vfs/pack/xar_pack.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace vfs {
namespace {

struct writer_closer {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct entry_closer {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

bool write_xar(const std::string& native_path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string temp = native_path + ".partial";
  std::error_code mk;
  // The error is not checked here; a folder that could not be made shows up as
  // archive_write_open_filename failing.
  std::filesystem::create_directories(std::filesystem::path(native_path).parent_path(), mk);
  {
    std::unique_ptr<archive, writer_closer> a(archive_write_new());
    if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK) return false;
    if (archive_write_open_filename(a.get(), temp.c_str()) != ARCHIVE_OK) return false;
    for (const auto& [name, content] : entries) {
      std::unique_ptr<archive_entry, entry_closer> e(archive_entry_new());
      archive_entry_set_pathname(e.get(), name.c_str());
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_perm(e.get(), 0644);
      // The header carries the size, so the data written below must match it exactly; a short
      // write counts as failure.
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
      if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return false;
      // Empty content gets a header but no data call, so an empty entry is still stored.
      if (!content.empty() && archive_write_data(a.get(), content.data(), content.size()) !=
                                  static_cast<la_ssize_t>(content.size())) {
        return false;
      }
    }
    // Closing writes the rest of the zip; unless it succeeds the temporary file is never renamed
    // into place.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, native_path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

bool pack_folder_to_xar(const std::string& native_folder, const std::string& native_path) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> entries;
  std::error_code ec;
  // The error-code iterator never throws; the first error ends the loop and is returned as false
  // after it.
  for (fs::recursive_directory_iterator it(native_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Names are relative and '/' separated, e.g. <folder>/layout/main.xml is stored as
    // "layout/main.xml".
    entries.emplace_back(fs::relative(it->path(), native_folder).generic_string(), ss.str());
  }
  if (ec) return false;
  return write_xar(native_path, entries);
}

}  // namespace vfs
