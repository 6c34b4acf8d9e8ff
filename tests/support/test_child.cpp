// A program the platform tests start. Its first argument says what to do:
// (anything may stand before it):
//   record <file> <exit code>   write its own command line, its folder and its argv to <file>
//   sleep <ms>                  sleep, then exit 0
//   mutex <name> <file>         create the named mutex, write the last error to <file>, then
//                               wait to be killed
//   terminate <pid> <code>      end process <pid> with exit code <code>; exit 0 when that worked
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"

int main(int argc, char** all_argv) {
  using namespace platform;
  // The mode is the first argument that names one, so a test may put anything before it.
  int first = 1;
  while (first < argc && std::string(all_argv[first]) != "record" &&
         std::string(all_argv[first]) != "sleep" && std::string(all_argv[first]) != "mutex" &&
         std::string(all_argv[first]) != "terminate") {
    ++first;
  }
  if (first >= argc) return 100;
  char** argv = all_argv + first - 1;
  const int full_argc = argc;
  argc -= first - 1;
  const std::string mode = argv[1];
  if (mode == "record" && argc >= 4) {
    std::ofstream out(argv[2], std::ios::binary);
    out << utf16_to_utf8(own_command_line()) << '\n';
    char cwd[4096];
    out << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << '\n';
    for (int i = 0; i < full_argc; ++i) out << '[' << all_argv[i] << "]\n";
    return std::stoi(argv[3]);
  }
  if (mode == "sleep" && argc >= 3) {
    sleep_ms(static_cast<std::uint32_t>(std::stoul(argv[2])));
    return 0;
  }
  if (mode == "mutex" && argc >= 4) {
    named_mutex m = named_mutex::create(utf8_to_utf16(argv[2]));
    {
      std::ofstream out(std::string(argv[3]) + ".tmp", std::ios::binary);
      out << get_last_error();
    }
    std::rename((std::string(argv[3]) + ".tmp").c_str(), argv[3]);
    for (;;) sleep_ms(1000);
  }
  if (mode == "terminate" && argc >= 4) {
    process other = open_process(static_cast<std::uint32_t>(std::stoul(argv[2])));
    return other.valid() && other.terminate(static_cast<std::uint32_t>(std::stoul(argv[3]))) ? 0 : 1;
  }
  return 101;
}
