// The path text rules of the path utility: file name, main name, extension, root, folder and
// upper folder of a Windows-style path ('\' and '/' both separate). Functions that need a path
// leave kInvalidArgument in the thread's last error when they cannot give a result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::scriptlib {

inline constexpr std::uint32_t kInvalidArgument = 20100001;

std::u16string get_file_name(std::u16string_view path);
std::u16string get_file_main_name(std::u16string_view path);
std::u16string get_file_ext(std::u16string_view path);
std::u16string get_path_root(std::u16string_view path);
std::u16string get_path_dir(std::u16string_view path);
std::u16string get_upper_dir(std::u16string_view path);

}  // namespace qv::scriptlib
