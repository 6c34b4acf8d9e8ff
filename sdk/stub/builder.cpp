/*
 * Builds a setup by first writing the payload's 7z archive to a temporary file of its own. It then
 * joins the stub's bytes, that archive and a trailer giving the archive's offset and size into a
 * second temporary file. When the stub has a version block, that block is stamped onto the joined
 * file after the trailer, and only then is the file renamed to `output`. Every failure removes
 * both temporary files, so `output` is touched only by the final rename.
 */
#include "sdk/stub/builder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/path.h"
#include "platform/version_resource.h"
#include "sdk/stub/archive_7z.h"
#include "sdk/stub/payload.h"

namespace stub {
namespace fs = std::filesystem;

bool make_setup(const std::string& stub_path, const std::string& payload_folder, const std::string& output,
                std::string& error, int level) {
  std::error_code ec;
  if (!fs::is_directory(payload_folder, ec)) {
    error = "no payload folder " + payload_folder;
    return false;
  }
  std::ifstream stub_in(stub_path, std::ios::binary);
  if (!stub_in) {
    error = "cannot read the stub " + stub_path;
    return false;
  }
  std::ostringstream stub_bytes;
  stub_bytes << stub_in.rdbuf();
  const std::string stub_data = stub_bytes.str();

  // An empty list is refused before any file is created, so no temporary is left to clean up.
  const std::vector<std::string> names = payload_order(payload_folder);
  if (names.empty()) {
    error = "the payload folder is empty";
    return false;
  }
  const std::string archive_path = output + ".7z.partial";
  const std::string temp = output + ".partial";
  auto cleanup = [&] {
    fs::remove(archive_path, ec);
    fs::remove(temp, ec);
  };
  if (!write_7z(archive_path, payload_folder, names, level)) {
    error = "cannot write the package archive";
    cleanup();
    return false;
  }
  std::ifstream archive_in(archive_path, std::ios::binary);
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!archive_in || !out) {
    error = "cannot write " + temp;
    cleanup();
    return false;
  }
  // The archive starts right after the stub, so the trailer's offset is the stub's size: a
  // 4096-byte stub gives offset 4096.
  out.write(stub_data.data(), static_cast<std::streamsize>(stub_data.size()));
  out << archive_in.rdbuf();
  const auto archive_size = static_cast<std::uint64_t>(fs::file_size(archive_path, ec));
  const std::string trailer = make_trailer({stub_data.size(), archive_size});
  out.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
  out.close();
  // `ec` here holds the result of the file_size call, so a size that could not be read fails the
  // build like a failed write.
  if (!out || ec) {
    error = "cannot write " + temp;
    cleanup();
    return false;
  }
  fs::permissions(temp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  // The stub's version block stays the last thing in the setup, so the setup reports the stub's
  // version even when the payload holds stamped files; the payload is found before it.
  if (auto version = platform::read_version_resource(platform::from_native_path(stub_path))) {
    if (!platform::stamp_version_resource(platform::from_native_path(temp), *version)) {
      error = "cannot copy the stub's version to " + temp;
      cleanup();
      return false;
    }
  }
  // If this fails, cleanup removes the temporary and whatever stood at `output` is left as it was.
  fs::rename(temp, output, ec);
  if (ec) {
    error = "cannot rename " + temp + " to " + output;
    cleanup();
    return false;
  }
  fs::remove(archive_path, ec);
  return true;
}

}  // namespace stub
