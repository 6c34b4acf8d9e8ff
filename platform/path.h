// Windows-style paths on Linux: '\' and '/' are both separators, drive letters map into the
// prefix, and a path is turned into a native one only at the system call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t max_path = 260;  // MAX_PATH, for callers that keep fixed buffers

bool is_path_separator(char16_t c);
bool is_path_separator(char c);

// Joins folder and name with one separator between them (the separator style of `folder`, '\'
// when it has none). An absolute `name` replaces the folder. With a limit, a result of `limit`
// characters or more gives nullopt, as PathCombine with a buffer of that size would fail.
std::optional<std::u16string> path_join(std::u16string_view folder, std::u16string_view name,
                                        std::size_t limit = 0);
std::u16string path_join_unlimited(std::u16string_view folder, std::u16string_view name);

// Last component ("c.txt" of "a\b\c.txt"); trailing separators are ignored.
std::u16string path_file_name(std::u16string_view path);
// Everything before the last component, without the separator ("a\b" of "a\b\c.txt").
std::u16string path_folder(std::u16string_view path);
// Extension with its dot (".txt"), or empty.
std::u16string path_extension(std::u16string_view path);
std::u16string path_remove_extension(std::u16string_view path);
std::u16string path_remove_trailing_separators(std::u16string_view path);
std::u16string path_add_trailing_separator(std::u16string_view path);
// True for "/x", "\x", "C:\x", "C:/x" and "\\server\share".
bool path_is_absolute(std::u16string_view path);

// The native (UTF-8, '/'-separated) path the system call gets. "C:\x" maps to the prefix's
// drive_c folder. Every component that already exists is resolved case-insensitively, like a
// Windows file system: "program" finds an existing "Program".
std::string to_native_path(std::u16string_view path);
std::string to_native_path(std::string_view utf8_path);
// The native path as product code sees it (UTF-16, separators unchanged from the native form).
std::u16string from_native_path(std::string_view native);

}  // namespace platform
