// qv_pack_xar FOLDER OUTPUT.xar — packs a UI package folder into its ".xar" file: a zip archive
// of the folder's contents (paths relative to the folder, '/' separated), written to a
// temporary name and renamed into place.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool add_file(archive* a, const fs::path& file, const std::string& name) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return false;
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  bool ok = archive_write_header(a, e) == ARCHIVE_OK &&
            (data.empty() || archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size()));
  archive_entry_free(e);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_pack_xar FOLDER OUTPUT.xar\n");
    return 2;
  }
  fs::path folder = argv[1], output = argv[2];
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "qv_pack_xar: %s is not a folder\n", argv[1]);
    return 1;
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());  // the same folder always packs the same way
  fs::path temp = output;
  temp += ".tmp";
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  bool ok = archive_write_open_filename(a, temp.c_str()) == ARCHIVE_OK;
  for (const auto& f : files) {
    if (!ok) break;
    ok = add_file(a, f, fs::relative(f, folder).generic_string());
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  if (!ok) {
    fs::remove(temp, ec);
    std::fprintf(stderr, "qv_pack_xar: cannot write %s\n", argv[2]);
    return 1;
  }
  fs::rename(temp, output, ec);
  if (ec) {
    std::fprintf(stderr, "qv_pack_xar: cannot rename to %s: %s\n", argv[2], ec.message().c_str());
    return 1;
  }
  return 0;
}
