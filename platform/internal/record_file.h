// The prefix's own record files (pending file operations, shell records): one record per line,
// its fields separated by tabs. A '%', tab, CR or LF inside a field is written as '%' and two
// upper-case hex digits, so any text goes in and comes back unchanged; any other '%' is read
// as itself. Fields are UTF-8 on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

std::string escape_record_field(std::u16string_view field);
std::u16string unescape_record_field(std::string_view text);

// The other rule, for files whose readers never unescape (the firewall list, the window
// directory): a field in UTF-8 with each tab, CR and LF replaced by a space. What it loses
// cannot occur in the paths and names these files hold.
std::string flatten_record_field(std::u16string_view field);

// Every record of the file in order; none when it is missing.
std::vector<std::vector<std::u16string>> read_record_file(const std::string& native);

// Appends one record as a whole line: appenders in any process of the prefix never interleave
// their lines. False when the file cannot be written.
bool append_record(const std::string& native, const std::vector<std::u16string>& fields);

}  // namespace platform::detail
