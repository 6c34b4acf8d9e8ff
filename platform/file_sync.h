// Durability and identity of files, for writers that must survive being killed or losing
// power (FlushFileBuffers, and the final path of a name as GetFinalPathNameByHandleW gives it).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// FlushFileBuffers on a file given by name: its data and size reach the disk. False with the
// last error set (2 when missing, the write error otherwise: 112 for a full disk …).
bool flush_file(std::u16string_view path);
// Makes the entries of a folder (names created, renamed or deleted in it) durable.
bool flush_folder(std::u16string_view path);

// The path with every symbolic link of its existing part resolved and "." / ".." removed, in
// the native form product code sees (from_native_path): two names of one folder give the same
// text. The part that does not exist yet is appended as written. Empty for an empty path.
std::u16string final_path(std::u16string_view path);

// True when the path itself is a symbolic link (its target is not looked at).
bool is_symbolic_link(std::u16string_view path);

}  // namespace platform
