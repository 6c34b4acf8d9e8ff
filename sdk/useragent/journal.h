// The user-agent stand-in's journal: one line for every slot call, in the order of the calls.
// A line is "agent <object number> <slot>" followed by the arguments in QVAccount.dll's journal
// notation (sdk/qvaccount/journal.h: numbers in decimal, strings as JSON string literals), e.g.
//   agent 1 24 "UserNo" "4294967301"
//   agent 2 28 7
// Objects are numbered from 1 in the order the process created them. Out-parameters are not
// written. The journal is the file the prefix setting "qvuseragent_journal" names, or
// QVUserAgent.journal in the prefix's state folder; whole lines are appended under the file's
// lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sdk/qvaccount/journal.h"

namespace qvuseragent {

using qvaccount::journal_value;

std::string journal_line(std::uint32_t instance, int slot, std::initializer_list<journal_value> args);
std::u16string journal_path();
// False when the file could not be written; the reason goes to standard error.
bool append_journal_line(std::string_view line);

}  // namespace qvuseragent
