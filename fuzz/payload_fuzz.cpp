// The stub's payload reader against hostile archives: whatever the entries (names with "..",
// absolute or drive names, links, sizes the data does not have), nothing is written outside the
// target folder and no link is made there; an entry whose name cannot be joined safely stops
// the extraction with unsafe_name; and an extraction that reports success wrote every file entry
// with its data.
//
// An input is either raw archive bytes (damaged, truncated, crafted by 7-Zip itself), or, when
// its first byte is 0, a list of entries packed by libarchive first so that names, types and
// data reach the reader past the archive's checksums:
//   { type byte (0 file, 1 folder, 2 symlink, 3 hard link), name length, name, data length, data }
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "sdk/stub/archive_7z.h"
#include "sdk/stub/payload.h"

namespace {
namespace fs = std::filesystem;

struct entry {
  int type = 0;  // AE_IFREG, AE_IFDIR, AE_IFLNK, or 0 for a hard link
  std::string name;
  std::string data;  // contents, or a link's target
};

std::vector<entry> decode_entries(std::string_view in) {
  std::vector<entry> out;
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    n = std::min(n, in.size() - at);
    std::string s(in.substr(at, n));
    at += n;
    return s;
  };
  while (at + 2 <= in.size() && out.size() < 32) {
    entry e;
    static constexpr int types[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, 0};
    e.type = types[static_cast<unsigned char>(in[at++]) % 4];
    e.name = take(static_cast<unsigned char>(in[at++]));
    if (at < in.size()) e.data = take(static_cast<unsigned char>(in[at++]));
    out.push_back(std::move(e));
  }
  return out;
}

struct write_closer {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct entry_closer {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

int write_cb(archive*, void* data, const void* buffer, std::size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<int>(length);
}
la_ssize_t write_cb_ssize(archive* a, void* data, const void* buffer, std::size_t length) {
  return write_cb(a, data, buffer, length);
}

// Packs the entries as a 7z archive; empty when libarchive refuses them.
std::string pack(const std::vector<entry>& entries) {
  std::string out;
  std::unique_ptr<archive, write_closer> a(archive_write_new());
  if (archive_write_set_format_7zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_options(a.get(), "compression=store") != ARCHIVE_OK ||
      archive_write_open2(a.get(), &out, nullptr, write_cb_ssize, nullptr, nullptr) != ARCHIVE_OK)
    return {};
  for (const entry& e : entries) {
    std::unique_ptr<archive_entry, entry_closer> ae(archive_entry_new());
    archive_entry_set_pathname(ae.get(), e.name.c_str());
    if (e.type == 0) {
      archive_entry_set_filetype(ae.get(), AE_IFREG);
      archive_entry_set_hardlink(ae.get(), e.data.c_str());
    } else {
      archive_entry_set_filetype(ae.get(), static_cast<unsigned>(e.type));
      if (e.type == AE_IFLNK) archive_entry_set_symlink(ae.get(), e.data.c_str());
    }
    archive_entry_set_perm(ae.get(), 0755);
    const bool has_data = e.type == AE_IFREG;
    archive_entry_set_size(ae.get(), has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (archive_write_header(a.get(), ae.get()) < ARCHIVE_WARN) return {};
    if (has_data && !e.data.empty() && archive_write_data(a.get(), e.data.data(), e.data.size()) < 0)
      return {};
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return {};
  return out;
}

struct read_closer {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The archive's entries as libarchive itself reads them, up to the first damage.
std::vector<entry> list(const std::string& archive_bytes) {
  std::vector<entry> out;
  std::unique_ptr<archive, read_closer> a(archive_read_new());
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_memory(a.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) return out;
  archive_entry* ae = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &ae);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) break;
    entry e;
    const char* name = archive_entry_pathname(ae);
    e.name = name ? name : "";
    e.type = static_cast<int>(archive_entry_filetype(ae));
    if (e.type == AE_IFREG) {
      char block[4096];
      la_ssize_t n;
      while ((n = archive_read_data(a.get(), block, sizeof block)) > 0)
        e.data.append(block, static_cast<std::size_t>(n));
      if (n < 0) e.type = -1;  // data unreadable: the reader must not call this a success
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool leaves(const fs::path& p, const fs::path& folder) {
  const fs::path rel = p.lexically_relative(folder);
  return rel.empty() || *rel.begin() == "..";
}

// Paths outside the case folder that an entry would name if joined naively to `dest`, with its
// name as stored and with '\' read as a separator.
std::vector<fs::path> escapes(const std::vector<entry>& entries, const fs::path& dest,
                              const fs::path& inside) {
  std::vector<fs::path> out;
  for (const entry& e : entries) {
    std::string slashed = e.name;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    for (const std::string& name : {e.name, slashed}) {
      const fs::path p = (dest / name).lexically_normal();
      if (leaves(p, inside)) out.push_back(p);
    }
  }
  return out;
}

void limit_file_size() {
  // Data sizes are the archive's word: cap what one input may write (a write past the cap fails
  // with EFBIG instead of filling the disk).
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{1u << 20, 1u << 20};
  setrlimit(RLIMIT_FSIZE, &lim);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const bool limited = (limit_file_size(), true);
  (void)limited;
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  std::string archive_bytes;
  if (!data.empty() && data[0] == '\0') {
    archive_bytes = pack(decode_entries(data.substr(1)));
    if (archive_bytes.empty()) return 0;
  } else {
    archive_bytes.assign(data);
  }

  const fs::path root = qv_fuzz::scratch();
  const fs::path setup = root / "setup.exe", inside = root / "case", dest = inside / "a" / "b" / "dest";
  std::error_code ec;
  fs::remove_all(inside, ec);
  fs::create_directories(dest);
  const stub::payload_location where{0, archive_bytes.size()};
  qv_fuzz::write_bytes(setup.string(), archive_bytes + stub::make_trailer(where));

  const std::vector<entry> entries = list(archive_bytes);
  const std::vector<fs::path> outside = escapes(entries, dest, inside);
  std::vector<bool> existed;
  for (const auto& p : outside) existed.push_back(fs::exists(fs::symlink_status(p, ec)));

  std::string error;
  bool ok = false;
  if (auto located = stub::locate_payload(setup.string()); located) {
    if (located->offset != 0 || located->size != archive_bytes.size()) std::abort();
    if (auto reader = stub::payload_reader::open(setup.string(), *located, error)) {
      auto s = reader->extract_first_phase(dest.string(), error);
      if (s == stub::payload_reader::status::ok) s = reader->extract_rest(dest.string(), error);
      ok = s == stub::payload_reader::status::ok;
      if (!ok && error.empty()) std::abort();  // every failure says what it was
    }
  } else if (!archive_bytes.empty()) {
    std::abort();  // a trailer right after the archive always locates it
  }

  // Nothing outside the target folder, no links inside it.
  for (std::size_t i = 0; i < outside.size(); ++i)
    if (!existed[i] && fs::exists(fs::symlink_status(outside[i], ec))) std::abort();
  for (auto it = fs::recursive_directory_iterator(inside, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto st = it->symlink_status();
    if (fs::is_symlink(st) || !(fs::is_regular_file(st) || fs::is_directory(st))) std::abort();
    const fs::path p = it->path();
    if (p != inside / "a" && p != inside / "a" / "b" && leaves(p, dest)) std::abort();
  }
  if (ec) std::abort();
  if (qv_fuzz::read_bytes(setup.string()) != archive_bytes + stub::make_trailer(where)) std::abort();

  if (ok) {
    // Success: every name was safe and every file entry is there with its data (the last entry
    // of a name wins).
    std::map<std::string, const entry*> files;
    for (const entry& e : entries) {
      const std::string safe = stub::safe_entry_name(e.name);
      if (safe.empty() || e.type == -1) std::abort();
      if (e.type == AE_IFREG) files[safe] = &e;
    }
    for (const auto& [name, e] : files) {
      const fs::path p = dest / name;
      if (!fs::is_regular_file(fs::symlink_status(p, ec)) || qv_fuzz::read_bytes(p.string()) != e->data)
        std::abort();
    }
  }
  fs::remove_all(inside, ec);
  return 0;
}
