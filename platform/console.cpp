/*
 * Answers is_terminal by mapping each standard stream to its POSIX descriptor and asking isatty.
 */
#include "platform/console.h"

#include <unistd.h>

namespace platform {

bool is_terminal(std_stream stream) {
  int fd = stream == std_stream::input ? STDIN_FILENO : stream == std_stream::output ? STDOUT_FILENO : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

}  // namespace platform
