// The component's journal: one line for every slot call, in the order of the calls, so that
// tests can see what a caller asked of the component and with which arguments.
//
// A line is "<interface> <slot>" followed by the arguments, each after one space: numbers in
// decimal, strings as JSON string literals (UTF-8; quotes, backslashes and control characters
// escaped), e.g.
//   login 5 "alice" "secret" "" 1 0
//   vip 18 7
// Interfaces: login, identity, profile, vip. Out-parameters are not written.
//
// The journal is the file the prefix setting "qvaccount_journal" names, or QVAccount.journal in
// the prefix's state folder. Every line rewrites the file through a temporary name, so a reader
// never sees half a line; lines from the threads of one process never interleave.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace qvaccount {

using journal_value = std::variant<std::int64_t, std::uint64_t, std::u16string_view>;

std::string journal_line(std::string_view interface_name, int slot,
                         std::initializer_list<journal_value> args);

// The journal's path as a Windows-style or native path.
std::u16string journal_path();

// Appends one line (journal_line's text, without its line end). False when the file could not
// be written; the reason goes to standard error.
bool append_journal_line(std::string_view line);

}  // namespace qvaccount
