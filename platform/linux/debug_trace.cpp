#include "platform/debug_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

bool debug_trace_enabled() {
  const char* v = std::getenv("QV_DEBUG_TRACE");
  return v && *v;
}

void output_debug_string(std::string_view text) {
  const char* v = std::getenv("QV_DEBUG_TRACE");
  if (!v || !*v) return;
  int fd = ::open(v, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND keeps lines of several processes whole.
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

}  // namespace platform
