// QVBexmereLiveUD.exe
#include "platform/process.h"
#include "updater/app/platform_system.h"
#include "updater/entry.h"

int main() {
  const std::vector<std::u16string> args = platform::command_line_to_argv(platform::own_command_line());
  qv::updater::platform_system system;
  return qv::updater::updater_main(args, system);
}
