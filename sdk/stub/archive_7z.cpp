/*
 * Packs a folder into a 7z archive with libarchive, and unpacks a 7z archive embedded in a setup
 * file in two phases. Files in the "first phase" are those at the archive's top level or under a
 * top folder equal to "Xar" in any ASCII case. payload_order puts them first for write_7z.
 * payload_reader::open copies the archive window into memory, reads the headers once to find where
 * the first phase ends, then reopens from the start. The rest call continues from wherever the
 * first-phase call stopped. Each file is written under a temporary name and renamed into place,
 * and entries whose names could leave the destination stop the extraction.
 */
#include "sdk/stub/archive_7z.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/path.h"
#include "platform/text.h"

namespace stub {
namespace fs = std::filesystem;

// Names that clean to empty, being unsafe, never count. For example, "setup.exe" and "xar/b.dll"
// are first phase, while "data/x.bin" is not.
bool is_first_phase(const std::string& entry_name) {
  const std::string name = safe_entry_name(entry_name);
  if (name.empty()) return false;
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos) return true;
  return platform::ascii_iequals(std::string_view(name).substr(0, slash), "Xar");
}

// Returns "" for an empty name, a leading slash or backslash, a second character of ':', or any
// ".." part. Otherwise it splits on either slash, drops empty and "." parts, and joins the rest
// with '/'. For example, "a\\.\\b//c" becomes "a/b/c" and "a/../b" becomes "". The loop runs while
// i <= size so the last part is handled; a trailing separator gives an empty part, which is
// dropped.
std::string safe_entry_name(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return {};
  if (name.size() >= 2 && name[1] == ':') return {};
  std::string out;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find_first_of("/\\", i);
    if (j == std::string::npos) j = name.size();
    const std::string part = name.substr(i, j - i);
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

// Only regular files are listed, as '/'-separated paths relative to the folder. Each group is
// sorted by byte order. An iteration error ends the walk, and the files found so far are returned.
std::vector<std::string> payload_order(const std::string& native_folder) {
  std::vector<std::string> first, rest;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(native_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string name = fs::relative(it->path(), native_folder).generic_string();
    (is_first_phase(name) ? first : rest).push_back(std::move(name));
  }
  std::sort(first.begin(), first.end());
  std::sort(rest.begin(), rest.end());
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

namespace {

struct writer_closer {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct entry_closer {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The bytes of the archive window of `setup_path`; false when the file cannot be read whole.
bool read_window(const std::string& setup_path, const payload_location& where, std::vector<char>& out) {
  std::ifstream in(setup_path, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(where.offset))) return false;
  std::error_code ec;
  const auto file_size = fs::file_size(setup_path, ec);
  // Comparing size with file_size - offset, after checking offset, avoids overflowing offset +
  // size. For example, a 100-byte file with offset 90 and size 20 is rejected because 20 > 10.
  if (ec || where.offset > file_size || where.size > file_size - where.offset) return false;
  out.resize(static_cast<std::size_t>(where.size));
  return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(out.size())));
}

}  // namespace

// level runs from 0 to 9. Level 0 stores entries uncompressed; any other level uses lzma2 at that
// level. Each name is read relative to native_folder and becomes the entry path as given. Entries
// keep the order of names, which payload_order supplies.
bool write_7z(const std::string& native_out, const std::string& native_folder,
              const std::vector<std::string>& names, int level) {
  if (level < 0 || level > 9) return false;
  std::unique_ptr<archive, writer_closer> a(archive_write_new());
  if (!a || archive_write_set_format_7zip(a.get()) != ARCHIVE_OK) return false;
  const std::string options = std::string("compression=") + (level == 0 ? "store" : "lzma2") +
                              ",compression-level=" + std::to_string(level);
  if (archive_write_set_options(a.get(), options.c_str()) != ARCHIVE_OK) return false;
  if (archive_write_open_filename(a.get(), native_out.c_str()) != ARCHIVE_OK) return false;
  std::vector<char> block(1 << 20);
  for (const std::string& name : names) {
    const fs::path source = fs::path(native_folder) / name;
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    if (ec) return false;
    std::unique_ptr<archive_entry, entry_closer> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    const auto perms = fs::status(source, ec).permissions();
    // Only the owner-exec bit decides the mode, which is 0755 with it and 0644 without.
    archive_entry_set_perm(e.get(), (perms & fs::perms::owner_exec) != fs::perms::none ? 0755 : 0644);
    // The size is taken before the header is written. A file that grows or shrinks while being
    // read makes written differ from size, and the call fails.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return false;
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    std::uintmax_t written = 0;
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      const std::streamsize n = in.gcount();
      if (n <= 0) break;
      // Any count short of n counts as a failed write.
      if (archive_write_data(a.get(), block.data(), static_cast<std::size_t>(n)) != n) return false;
      written += static_cast<std::uintmax_t>(n);
    }
    if (written != size) return false;
  }
  return archive_write_close(a.get()) == ARCHIVE_OK;
}

// The archive window of the setup file, held in memory and handed to libarchive as one block.
// One block, not a stream of smaller ones: libarchive 3.6's PPMd decoder loses input where its
// read crosses from one block into the next ("Failed to decode PPMd" on archives 7-Zip reads
// fine; fixed upstream in later releases).
struct payload_reader::impl {
  // The whole archive window. read_cb hands it to libarchive in one piece.
  std::vector<char> window;
  // The read position within window, moved by the three callbacks.
  std::int64_t pos = 0;
  archive* a = nullptr;
  std::size_t next_entry = 0;       // index of the next header to read
  std::size_t first_phase_end = 0;  // entries before this index make the first phase
  // Set once the end of the entries has been seen, so later extract calls read no further headers.
  bool at_end = false;

  ~impl() {
    if (a) archive_read_free(a);
  }

  // (Re)opens the archive from its start. False with a message in `error`.
  bool open_archive(std::string& error) {
    // Freeing the old reader and resetting pos lets the second open start again at the window's
    // first byte.
    if (a) archive_read_free(a);
    pos = 0;
    a = archive_read_new();
    archive_read_support_format_7zip(a);
    archive_read_set_read_callback(a, read_cb);
    archive_read_set_seek_callback(a, seek_cb);
    archive_read_set_skip_callback(a, skip_cb);
    // The callbacks receive this as their data. impl lives behind a unique_ptr and is never moved,
    // so the pointer stays valid while a exists.
    archive_read_set_callback_data(a, this);
    if (archive_read_open1(a) != ARCHIVE_OK) {
      const char* e = archive_error_string(a);
      error = std::string("the package archive is damaged: ") + (e ? e : "unreadable");
      return false;
    }
    return true;
  }

  // Reads the entry list (headers only: 7z keeps them together, no data is unpacked) and sets
  // the first phase: every entry up to the last first-phase file, whatever the archive's order.
  bool scan_entries(std::string& error) {
    std::size_t index = 0;
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a, &entry);
      if (r == ARCHIVE_EOF) return true;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        const char* e = archive_error_string(a);
        error = std::string("the package archive is damaged: ") + (e ? e : "bad header");
        return false;
      }
      // index is 1-based and counts every entry, directories included, so first_phase_end is a
      // count of entries from the start. For example, with Xar/a at 1, data/b at 2 and c at 3,
      // first_phase_end is 3, and data/b is extracted in the first phase too.
      ++index;
      const char* raw = archive_entry_pathname(entry);
      if (archive_entry_filetype(entry) == AE_IFREG && is_first_phase(raw ? raw : ""))
        first_phase_end = index;
    }
  }

  std::int64_t size() const { return static_cast<std::int64_t>(window.size()); }

  // Returns everything from pos to the end in one block and moves pos to the end. A return of 0
  // tells libarchive there is no more data.
  static la_ssize_t read_cb(archive*, void* data, const void** out) {
    auto* self = static_cast<impl*>(data);
    const std::int64_t left = self->size() - self->pos;
    if (left <= 0) return 0;
    *out = self->window.data() + self->pos;
    self->pos = self->size();
    return static_cast<la_ssize_t>(left);
  }
  // Any whence other than SEEK_SET or SEEK_CUR is treated as SEEK_END. A negative target is fatal,
  // and a target past the end is clamped to the end.
  static la_int64_t seek_cb(archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<impl*>(data);
    std::int64_t target = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? self->pos + offset
                                               : self->size() + offset;
    if (target < 0) return ARCHIVE_FATAL;
    self->pos = std::min(target, self->size());
    return self->pos;
  }
  static la_int64_t skip_cb(archive*, void* data, la_int64_t request) {
    auto* self = static_cast<impl*>(data);
    // Clamped to the bytes left. A negative request skips nothing, and the return is the count
    // actually skipped.
    const std::int64_t n =
        std::max<std::int64_t>(0, std::min<std::int64_t>(request, self->size() - self->pos));
    self->pos += n;
    return n;
  }
};

payload_reader::payload_reader(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
payload_reader::~payload_reader() = default;

std::unique_ptr<payload_reader> payload_reader::open(const std::string& setup_path,
                                                     const payload_location& where, std::string& error) {
  auto p = std::make_unique<impl>();
  if (!read_window(setup_path, where, p->window)) {
    error = "cannot open the setup file";
    return nullptr;
  }
  // Once to learn the entry list, then again from the start to extract.
  if (!p->open_archive(error) || !p->scan_entries(error) || !p->open_archive(error)) return nullptr;
  return std::unique_ptr<payload_reader>(new payload_reader(std::move(p)));
}

payload_reader::status payload_reader::extract_first_phase(const std::string& dest, std::string& error) {
  return extract(dest, true, error);
}

payload_reader::status payload_reader::extract_rest(const std::string& dest, std::string& error) {
  return extract(dest, false, error);
}

namespace {

// A failed write: "disk full" when the system said so, a plain write failure otherwise.
payload_reader::status write_failure(std::uint32_t code, const std::string& target, std::string& error) {
  if (code == platform::win_error::disk_full) {
    error = "not enough disk space to write " + target;
    return payload_reader::status::disk_full;
  }
  error = "cannot write " + target;
  return payload_reader::status::write_failed;
}

std::uint32_t error_code_of(const std::error_code& ec) {
  return platform::win_error_from_errno(
      ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EIO);
}

}  // namespace

// The first-phase call stops when next_entry reaches first_phase_end; the rest call runs to the
// end of the archive. Because the position persists between calls, a second first-phase call does
// nothing. The call returns at the first error, and files already renamed stay in place.
// files_written_ counts regular files moved into place.
payload_reader::status payload_reader::extract(const std::string& dest, bool first_phase_only,
                                               std::string& error) {
  archive* a = impl_->a;
  std::vector<char> block(256 * 1024);
  while (!impl_->at_end && (!first_phase_only || impl_->next_entry < impl_->first_phase_end)) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) {
      impl_->at_end = true;
      break;
    }
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* e = archive_error_string(a);
      error = std::string("the package archive is damaged: ") + (e ? e : "bad header");
      return status::damaged;
    }
    ++impl_->next_entry;
    const char* raw = archive_entry_pathname(entry);
    const std::string raw_name = raw ? raw : "";
    const std::string name = safe_entry_name(raw_name);
    // A single unsafe name stops the whole extraction instead of skipping that entry.
    if (name.empty()) {
      error = "the package holds an entry with an unsafe name: " + raw_name;
      return status::unsafe_name;
    }
    const fs::path target = fs::path(dest) / name;
    std::error_code ec;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      // An existing directory is not an error here.
      fs::create_directories(target, ec);
      if (ec) return write_failure(error_code_of(ec), target.string(), error);
      continue;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;  // links and devices are never made
    fs::create_directories(target.parent_path(), ec);
    if (ec) return write_failure(error_code_of(ec), target.parent_path().string(), error);
    // An earlier entry may itself be called "<name>.partial": pick a temporary name no file has.
    std::string temp = target.string() + ".partial";
    // For example, if "a.partial" exists, this tries "a.partial1", then "a.partial2", and so on.
    // symlink_status makes a dangling link count as taken.
    for (int n = 1; fs::exists(fs::symlink_status(temp, ec)); ++n) {
      temp = target.string() + ".partial" + std::to_string(n);
    }
    const std::u16string temp_wide = platform::from_native_path(temp);
    platform::file_stream out;
    if (!out.open(temp_wide, "wb")) return write_failure(platform::get_last_error(), target.string(), error);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, block.data(), block.size());
      // A negative count is a decode failure. The temporary file is removed so no partial file is
      // left behind.
      if (n < 0) {
        out.close();
        fs::remove(temp, ec);
        const char* e = archive_error_string(a);
        error = std::string("the package archive is damaged: ") + (e ? e : "bad data");
        return status::damaged;
      }
      if (n == 0) break;
      if (!out.write(block.data(), static_cast<std::size_t>(n))) {
        // The error code is read before close and remove, so their own errors cannot replace it.
        const std::uint32_t code = platform::get_last_error();
        out.close();
        fs::remove(temp, ec);
        return write_failure(code, target.string(), error);
      }
    }
    if (!out.close()) {
      const std::uint32_t code = platform::get_last_error();
      fs::remove(temp, ec);
      return write_failure(code, target.string(), error);
    }
    // 0100 is the owner-exec bit of the entry's mode. When it is set, exec is added for owner,
    // group and others.
    if ((archive_entry_perm(entry) & 0100) != 0) {
      fs::permissions(temp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
    }
    // The target name appears only once the file is complete and closed.
    fs::rename(temp, target, ec);
    if (ec) {
      // The code is saved because ec is reused by the remove below.
      const std::uint32_t code = error_code_of(ec);
      fs::remove(temp, ec);
      return write_failure(code, target.string(), error);
    }
    ++files_written_;
  }
  return status::ok;
}

// Returns "?" for a value outside the listed enumerators.
const char* status_text(payload_reader::status s) {
  switch (s) {
    case payload_reader::status::ok:
      return "ok";
    case payload_reader::status::damaged:
      return "damaged";
    case payload_reader::status::write_failed:
      return "write failed";
    case payload_reader::status::unsafe_name:
      return "unsafe name";
    case payload_reader::status::disk_full:
      return "disk full";
  }
  return "?";
}

}  // namespace stub
