// The prefix's own record files (pending file operations, shell records, the firewall list,
// settings, published windows, the stand-in programs' launches): one record per line, its fields
// separated by tabs. A '%', tab, CR or LF inside a field is written as '%' and two
// upper-case hex digits, so any text goes in and comes back unchanged; any other '%' is read
// as itself. Fields are UTF-8 on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

std::string escape_record_field(std::u16string_view field);
std::u16string unescape_record_field(std::string_view text);

using record = std::vector<std::u16string>;

// One record as its line, without the line end.
std::string record_line(const record& fields);

// Every record of the file in order; none when it is missing.
std::vector<record> read_record_file(const std::string& native);

// Appends one record as a whole line: appenders in any process of the prefix never interleave
// their lines. False when the file cannot be written.
bool append_record(const std::string& native, const record& fields);

// Appends `line` and a line end as one write under the file's lock (the file is created when
// missing). 0, or the errno of the failure.
int append_whole_line(const std::string& native, std::string_view line);

// Replaces the whole file with these records, through a temporary name renamed into place: a
// reader never sees half a file. 0, or the errno of the failure.
int write_record_file(const std::string& native, const std::vector<record>& records);

}  // namespace platform::detail
