/*
 * Builds each record file's path as the state folder plus the given name, and passes appends and
 * reads to the shared record-file helpers.
 */
#include "platform/state_records.h"

#include "platform/internal/record_file.h"
#include "platform/prefix.h"

namespace platform {

std::string state_record_file(std::string_view name) { return state_folder() + "/" + std::string(name); }

bool append_state_record(std::string_view name, const state_record& fields) {
  return detail::append_record(state_record_file(name), fields);
}

std::vector<state_record> read_state_records(std::string_view name) {
  return detail::read_record_file(state_record_file(name));
}

}  // namespace platform
