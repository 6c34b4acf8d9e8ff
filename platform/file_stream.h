// Binary file streams over Windows-style paths (what _wfopen(path, L"rb") / L"wb" give the
// product), and whole-file writes through a temporary name so that a reader never sees half a
// file and a failed write never destroys the old content.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

class file_stream {
 public:
  file_stream() = default;
  ~file_stream();
  file_stream(const file_stream&) = delete;
  file_stream& operator=(const file_stream&) = delete;
  file_stream(file_stream&& other) noexcept;
  file_stream& operator=(file_stream&& other) noexcept;

  // mode "rb" opens an existing file for reading, "wb" creates or truncates one for writing.
  // False with the last error set when the file cannot be opened or the mode is unknown.
  bool open(std::u16string_view path, std::string_view mode);
  bool is_open() const { return fd_ >= 0; }

  // Reads up to `size` bytes; fewer only at end of file (eof()) or on an error (failed()).
  std::size_t read(void* buffer, std::size_t size);
  // Writes every byte; false with the last error set on failure.
  bool write(const void* data, std::size_t size);

  bool eof() const { return eof_; }
  bool failed() const { return failed_; }

  // Closes the file; false when a write or the close itself failed.
  bool close();

 private:
  int fd_ = -1;
  bool eof_ = false;
  bool failed_ = false;
};

// Makes `data` the whole content of `path`: written to a temporary file in the same folder,
// flushed to disk, then renamed over `path`. On failure `path` keeps its old content, the
// temporary file is removed, and the result is false with the last error set.
bool write_file_replacing(std::u16string_view path, std::string_view data);

// Appends `line` and a line end to `path` (created when missing) as one whole line: appenders
// in any process never interleave. False with the last error set on failure.
bool append_line(std::u16string_view path, std::string_view line);

}  // namespace platform
