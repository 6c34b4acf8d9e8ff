// The program's entry sequence, from the command line to the end of the message loop.
#pragma once

#include <string>
#include <vector>

#include "updater/system.h"

namespace qv::updater {

// args: the program's arguments, argv[0] included. Returns the exit code (always 0); the
// process may also end earlier through updater_system::exit_process.
int updater_main(const std::vector<std::u16string>& args, updater_system& system);

}  // namespace qv::updater
