// The setup's 7z archive: written by the builder, read back by the stub straight out of the
// setup file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/stub/payload.h"

namespace stub {

// What the UI needs before anything else: files at the archive's root (the installer library
// and the libraries it loads) and the UI packages below "Xar".
bool is_first_phase(const std::string& entry_name);

// The names of every regular file below `folder` ('/' separated), first-phase entries first,
// each group sorted.
std::vector<std::string> payload_order(const std::string& native_folder);

// Writes a 7z archive of `names` (relative to `folder`) to `native_out`, LZMA2 compressed at
// `level` (0 stores, 9 packs hardest). False on failure.
inline constexpr int kDefaultCompressionLevel = 6;
bool write_7z(const std::string& native_out, const std::string& native_folder,
              const std::vector<std::string>& names, int level = kDefaultCompressionLevel);

// An entry name made safe to join to the destination: '/' separated, no "." components. Empty
// for names that must not be extracted (absolute, drive, ".." component, empty).
std::string safe_entry_name(const std::string& name);

// Reads the archive of a setup file and extracts its entries in order. Not thread-safe; may be
// handed from one thread to another between calls.
class payload_reader {
 public:
  enum class status { ok, damaged, write_failed, unsafe_name, disk_full };

  static std::unique_ptr<payload_reader> open(const std::string& setup_path, const payload_location& where,
                                              std::string& error);
  ~payload_reader();
  payload_reader(const payload_reader&) = delete;
  payload_reader& operator=(const payload_reader&) = delete;

  // Extracts the entries the UI needs first into `dest`: every entry up to the last first-phase
  // file in the archive's order (the entry list is read at open), so the archive's own order
  // does not matter. An archive whose first-phase files come first stops right after them.
  status extract_first_phase(const std::string& dest, std::string& error);
  // Extracts every remaining entry.
  status extract_rest(const std::string& dest, std::string& error);

  std::uint64_t files_written() const { return files_written_; }

 private:
  struct impl;
  explicit payload_reader(std::unique_ptr<impl> p);
  status extract(const std::string& dest, bool first_phase_only, std::string& error);

  std::unique_ptr<impl> impl_;
  std::uint64_t files_written_ = 0;
};

const char* status_text(payload_reader::status s);

}  // namespace stub
