// Running setups as programs in a test's prefix (tests/stub).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/special_folders.h"
#include "tests/support/test_prefix.h"

namespace stub_test {

inline std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

struct run_result {
  int exit_code = -1;  // 124: ended by the time limit
  std::string out, err;
};

// Runs a program with QV_PREFIX set to the prefix; a run that hangs is ended after
// `limit_seconds` (exit code 124).
inline run_result run(const qv_test::test_prefix& prefix, const std::string& program, const std::string& args,
                      int limit_seconds = 60, const std::string& env = "") {
  const std::string err_file = prefix.path("stderr.txt");
  const std::string out_file = prefix.path("stdout.txt");
  const std::string command = "env QV_PREFIX=" + shell_quote(prefix.root()) + " " + env +
                              " timeout -s KILL " + std::to_string(limit_seconds) + " " +
                              shell_quote(program) + " " + args + " </dev/null >" + shell_quote(out_file) +
                              " 2>" + shell_quote(err_file);
  const int status = std::system(command.c_str());
  run_result r;
  // Normal end: the exit code is in the second byte of the wait status.
  if (status != -1 && (status & 0x7f) == 0) r.exit_code = (status >> 8) & 0xff;
  if (r.exit_code == 137) r.exit_code = 124;  // killed by the time limit
  r.out = qv_test::read_file(out_file);
  r.err = qv_test::read_file(err_file);
  return r;
}

// The stub's work folders in the temporary folder of the current prefix.
inline std::vector<std::filesystem::path> work_folders() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  const std::string temp = platform::to_native_path(platform::temp_path());
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("QVSetup_", 0) == 0) found.push_back(it->path());
  }
  return found;
}

}  // namespace stub_test
