// Record files in the prefix's state folder, for code outside the platform layer that keeps
// records of its own (the stand-in programs record their starts). The same store the platform
// keeps its records in: one record per line, fields separated by tabs, and a '%', tab, CR or LF
// inside a field written as '%' and two hex digits, so any text comes back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

using state_record = std::vector<std::u16string>;

// The native path of a record file in the state folder.
std::string state_record_file(std::string_view name);
// Appends one record as a whole line (writers in other processes never interleave). False when
// the file cannot be written.
bool append_state_record(std::string_view name, const state_record& fields);
// Every record in order; none when the file is missing.
std::vector<state_record> read_state_records(std::string_view name);

}  // namespace platform
