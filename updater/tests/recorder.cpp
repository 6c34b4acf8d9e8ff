// A stand-in for the programs the updater starts (the setup, the client): appends its own file
// name and command line to <prefix state folder>/started.log and ends. Started as a setup
// (a name ending in "Setup.exe") it installs like one: the client QVBexmere.exe in the folder
// Program below -InstallDir: gets the setup's own version. With QV_RECORDER_SETUP_EXIT set to a non-zero
// code, the setup fails instead: it installs nothing and exits with that code.
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/version_resource.h"

namespace {

bool ends_with_setup(std::u16string_view name) {
  const std::u16string_view tail = u"setup.exe";
  return name.size() >= tail.size() && platform::ascii_iequals(name.substr(name.size() - tail.size()), tail);
}

int install(const std::u16string& self) {
  if (const char* fail = std::getenv("QV_RECORDER_SETUP_EXIT"); fail && std::atoi(fail) != 0) {
    return std::atoi(fail);
  }
  const std::u16string key = u"-InstallDir:";
  for (const auto& arg : platform::command_line_to_argv(platform::own_command_line())) {
    if (arg.rfind(key, 0) != 0) continue;
    auto version = platform::read_version_resource(self);
    if (!version) return 5;
    const std::u16string client =
        platform::path_join_unlimited(arg.substr(key.size()), u"Program\\QVBexmere.exe");
    return platform::stamp_version_resource(client, *version) ? 0 : 6;
  }
  return 7;
}

}  // namespace

int main() {
  const std::u16string self = platform::module_file_name();
  {
    std::ofstream log(platform::state_folder() + "/started.log", std::ios::app);
    log << platform::utf16_to_utf8(platform::path_file_name(self)) << '\t'
        << platform::utf16_to_utf8(platform::own_command_line()) << '\n';
  }
  return ends_with_setup(platform::path_file_name(self)) ? install(self) : 0;
}
