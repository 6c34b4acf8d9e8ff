#include "sdk/programs/launch_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/prefix.h"

namespace sdk_programs {
namespace {

// Tabs and line ends would break the one-line record.
std::string flatten(std::string s) {
  for (auto& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

std::string joined_arguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace

std::string launches_file() { return platform::state_folder() + "/launches.log"; }

void record_launch(const std::string& program, int argc, char** argv) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  std::string line =
      flatten(program) + "\t" + flatten(cwd) + "\t" + flatten(joined_arguments(argc, argv)) + "\n";
  // One write under an exclusive lock: stand-ins started at the same time must not interleave.
  int fd = ::open(launches_file().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::fsync(fd);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

std::vector<launch> read_launches() {
  std::vector<launch> out;
  std::ifstream in(launches_file());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    launch l;
    if (std::getline(fields, l.program, '\t') && std::getline(fields, l.current_folder, '\t')) {
      std::getline(fields, l.command_line);
      out.push_back(std::move(l));
    }
  }
  return out;
}

}  // namespace sdk_programs
