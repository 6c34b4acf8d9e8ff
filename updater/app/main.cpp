// QVBexmereLiveUD.exe
#include "common/install_journal/install_journal.h"
#include "platform/process.h"
#include "updater/app/platform_system.h"
#include "updater/entry.h"

int main() {
  const std::vector<std::u16string> args = platform::command_line_to_argv(platform::own_command_line());
  // A setup stopped while putting its files into place is finished before anything runs.
  install_journal::complete_for_product(platform::module_file_name());
  qv::updater::platform_system system;
  return qv::updater::updater_main(args, system);
}
