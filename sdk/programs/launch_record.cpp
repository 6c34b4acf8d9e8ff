#include "sdk/programs/launch_record.h"

#include <filesystem>

#include "platform/state_records.h"
#include "platform/text.h"

namespace sdk_programs {
namespace {

constexpr std::string_view kLaunches = "launches.log";

// Arguments after the program name, joined by single spaces with no quoting, so the arguments "a
// b" and a, b give the same line.
std::string joined_arguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace

std::string launches_file() { return platform::state_record_file(kLaunches); }

void record_launch(const std::string& program, int argc, char** argv) {
  std::error_code ec;
  // When the current folder cannot be read, ec is set and an empty path comes back, so the start
  // is still recorded, with an empty folder.
  const std::string cwd = std::filesystem::current_path(ec).string();
  // One whole line per start: stand-ins started at the same time never interleave.
  platform::append_state_record(kLaunches, {platform::utf8_to_utf16(program), platform::utf8_to_utf16(cwd),
                                            platform::utf8_to_utf16(joined_arguments(argc, argv))});
}

std::vector<launch> read_launches() {
  std::vector<launch> out;
  for (const auto& r : platform::read_state_records(kLaunches)) {
    // Records with fewer than two fields are skipped; a record with no third field reads as an
    // empty command line.
    if (r.size() < 2) continue;
    out.push_back({platform::utf16_to_utf8(r[0]), platform::utf16_to_utf8(r[1]),
                   r.size() > 2 ? platform::utf16_to_utf8(r[2]) : std::string()});
  }
  return out;
}

}  // namespace sdk_programs
