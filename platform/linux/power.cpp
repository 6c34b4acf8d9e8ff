/*
 * Keeps the thread's execution-state flags and appends each call, as process id and flags, as one
 * line to the execution_state file in the state folder; recorded_execution_states reads those
 * lines back.
 */
#include "platform/power.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/prefix.h"
#include "platform/thread.h"

namespace platform {
namespace {
thread_local std::uint32_t thread_state = execution_state::continuous;
}

std::uint32_t set_thread_execution_state(std::uint32_t flags) {
  std::uint32_t previous = thread_state;
  // Flags without continuous are still written to the file but leave the kept state, returned as
  // previous, unchanged.
  if (flags & execution_state::continuous) thread_state = flags;
  char line[64];
  // Process 42 with flags 0x3 writes "42 00000003".
  int len = std::snprintf(line, sizeof line, "%u %08x\n", current_process_id(), flags);
  std::string file = state_folder() + "/execution_state";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t n = ::write(fd, line, static_cast<std::size_t>(len));
    (void)n;
    ::close(fd);
  }
  return previous;
}

std::vector<std::string> recorded_execution_states() {
  std::vector<std::string> out;
  std::ifstream in(state_folder() + "/execution_state");
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace platform
