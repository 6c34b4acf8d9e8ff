/*
 * Loads a zip archive through libarchive and keeps every regular file entry in memory, keyed by a
 * normalised lower-case path and held as a shared, immutable byte string. load and load_memory
 * differ only in where the bytes come from. Each sets up a reader that accepts only the zip format
 * and hands it to read_all, which walks the headers and copies each entry's data in 64 KiB blocks.
 * find runs a queried path through the same entry_key, so stored names and lookups agree on
 * separators and letter case. The reader is freed by the unique_ptr deleter on every return path,
 * including the early failures.
 */
#include "sdk/vfs/xar_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <vector>

#include "platform/text.h"

namespace vfs {
namespace {

// Deleter for the unique_ptr in load and load_memory, so archive_read_free runs on every early
// return.
struct archive_closer {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

// Splits on either separator and drops empty and "." parts, so "Dir\\.\\Sub//A.TXT" becomes
// "dir/sub/a.txt".
std::optional<std::string> xar_archive::entry_key(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  // A drive prefix such as "C:x" or "c:\\x" is refused as well as a leading separator.
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::string key;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = i;
    while (j < name.size() && name[j] != '/' && name[j] != '\\') ++j;
    std::string_view part = name.substr(i, j - i);
    // Any ".." part refuses the whole name, even one that would stay inside, such as "a/../b".
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += platform::ascii_lower(part);
    }
    // After the last part, j equals size and i becomes size + 1, which ends the loop; a trailing
    // separator adds only an empty part.
    i = j + 1;
  }
  // Names made only of separators and "." parts, such as "./", have no key.
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<xar_archive> xar_archive::load(const std::string& native_path) {
  std::unique_ptr<archive, archive_closer> a(archive_read_new());
  if (!a) return std::nullopt;
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), native_path.c_str(), 64 * 1024) != ARCHIVE_OK) return std::nullopt;
  return read_all(a.get());
}

std::optional<xar_archive> xar_archive::load_memory(const void* data, std::size_t size) {
  std::unique_ptr<archive, archive_closer> a(archive_read_new());
  // A null buffer is refused before libarchive sees it.
  if (!a || !data) return std::nullopt;
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK) return std::nullopt;
  return read_all(a.get());
}

std::vector<std::string> xar_archive::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, data] : entries_) out.push_back(key);
  return out;
}

std::optional<xar_archive> xar_archive::read_all(archive* a) {
  xar_archive result;
  std::size_t total = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is accepted; any other failure discards everything read so far, so a caller
    // never gets a partial archive.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::nullopt;
    const char* name = archive_entry_pathname(entry);
    const bool regular = archive_entry_filetype(entry) == AE_IFREG;
    // A header with no pathname is treated like an unsafe name and skipped.
    std::optional<std::string> key = name ? entry_key(name) : std::nullopt;
    if (!regular || !key) {
      if (archive_read_data_skip(a) != ARCHIVE_OK) return std::nullopt;
      continue;  // folders, links and unsafe names are never served
    }
    std::string data;
    std::vector<char> block(64 * 1024);
    for (;;) {
      la_ssize_t n = archive_read_data(a, block.data(), block.size());
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      data.append(block.data(), static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
      // Checked after each appended block, so reading stops within one block of passing either
      // limit. Only served entries count toward the total.
      if (data.size() > max_entry_bytes || total > max_total_bytes) return std::nullopt;
    }
    // Names that differ only in case or separators share a key, and the later entry replaces the
    // earlier one.
    result.entries_[*key] = std::make_shared<const std::string>(std::move(data));
  }
  return result;
}

std::shared_ptr<const std::string> xar_archive::find(std::string_view relative) const {
  std::optional<std::string> key = entry_key(relative);
  if (!key) return nullptr;
  auto it = entries_.find(*key);
  return it == entries_.end() ? nullptr : it->second;
}

}  // namespace vfs
