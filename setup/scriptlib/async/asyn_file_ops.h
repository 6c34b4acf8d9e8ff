// The blocking work of the Tovrin.ORN.Asyn.File operations, as plain functions a pool thread
// calls (and native tests call directly). None touches script state; each reports failure by
// its result, never by an exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QVLuaRuntime.h"
#include "platform/file_ops.h"
#include "platform/large_buffer.h"

namespace Tovrin::ORN {

class BufferHandle;

// The first callback argument of the five file operations.
enum class FileOperation : int {
  create_directory = 1,
  delete_directory = 2,
  delete_file = 3,
  copy_file = 4,
  move_file = 5,
};

// The result codes of every Tovrin.ORN.Asyn.File method.
inline constexpr int kAsynQueued = 0;
inline constexpr int kAsynNotQueued = 50;

// A script number as a Windows DWORD (access, share mode, disposition, flags and attributes):
// truncated toward zero and taken modulo 2^32, so 0x80000000 (a script number beyond the 32-bit
// signed range) and -2147483648 both give 0x80000000, and -1 gives 0xFFFFFFFF. NaN, the
// infinities and anything that is not a number give 0.
std::uint32_t ScriptDword(std::optional<lua_Number> n);

struct CreateFileRequest {
  std::u16string path;
  std::uint32_t access = 0;
  std::uint32_t share = 0;
  std::uint32_t disposition = 0;
  std::uint32_t flags_and_attributes = 0;
  bool inherit_handle = false;  // bInheritHandle of the security attributes
};
// CreateFileW: an invalid file (last error set) on failure; an unknown disposition fails with 87.
platform::file CreateFileFor(const CreateFileRequest& request);

// The largest file a buffer handle can hold: its length is 32-bit.
inline constexpr std::uint64_t kMaxBufferFile = 0xFFFFFFFFull;
// Reads the whole file (as mode "rb": shared for reading and writing) into a new buffer with
// one reference for the caller. Null when the file cannot be opened or read, when it is larger
// than kMaxBufferFile (never a truncated buffer), when its size changes while it is read, or
// when the memory cannot be had. `size_of` stands in for the file's size in tests.
BufferHandle* ReadFileToBuffer(std::u16string_view path,
                               std::optional<std::uint64_t> (*size_of)(const platform::file&) = nullptr);

// Makes `data` the whole content of `path`: written under a temporary name beside it and
// renamed into place, so a failed write (disk full, no permission) leaves the old file as it
// was. The two write operations ("wb") both come here.
bool WriteWholeFile(std::u16string_view path, std::string_view data);

// The bytes of a whole file, in memory that is not cleared first: the read writes over it at
// once, and clearing hundreds of MiB would cost a pass of its own.
struct FileBytes {
  platform::large_buffer data;
  std::size_t size = 0;
  std::string_view view() const { return {data.data(), size}; }
};

// Reads the whole file (mode "rb") into `out`; false (out empty) when it cannot be opened or
// read, or the memory cannot be had.
bool ReadWholeFile(std::u16string_view path, FileBytes& out);

// The five file operations. `second` is the destination of copy and move; `flag` is
// fail-if-exists for copy and recursive for delete-directory.
bool RunFileOperation(FileOperation kind, std::u16string_view path, std::u16string_view second, bool flag);

// The entries of a folder (pattern "*.*") without "." and "..", each with whether it is a
// folder, in the order the search gives them. An empty folder gives true and nothing; a folder
// that is missing or not a folder gives false.
struct SubFile {
  std::u16string name;
  bool is_directory = false;
};
bool ListSubFiles(std::u16string_view path, std::vector<SubFile>& out);

}  // namespace Tovrin::ORN
