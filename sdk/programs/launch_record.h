// Stand-in programs of the product (client, downloader, firewall registration, uninstaller)
// only record how they were started, so that tests and the demo can see it: one line per start
// in <prefix state folder>/launches.log, the record (program, current folder, command line) in
// the prefix's record store (platform/state_records.h).
#pragma once

#include <string>
#include <vector>

namespace sdk_programs {

struct launch {
  std::string program;
  std::string current_folder;
  std::string command_line;
};

void record_launch(const std::string& program, int argc, char** argv);
// Every recorded start, oldest first.
std::vector<launch> read_launches();
std::string launches_file();

}  // namespace sdk_programs
