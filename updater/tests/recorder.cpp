// A stand-in for the programs the updater starts (the setup, the client): appends its own file
// name and command line to <prefix state folder>/started.log and ends.
#include <fstream>

#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/text.h"

int main() {
  std::ofstream log(platform::state_folder() + "/started.log", std::ios::app);
  log << platform::utf16_to_utf8(platform::path_file_name(platform::module_file_name())) << '\t'
      << platform::utf16_to_utf8(platform::own_command_line()) << '\n';
  return 0;
}
