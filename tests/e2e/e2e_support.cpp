/*
 * Runs a setup program through the shell with QV_PREFIX set to the test prefix, sends its output
 * to files in the prefix and reads them back as the result. It also gives the folders the tests
 * use and reads text files as lines.
 */
#include "tests/e2e/e2e_support.h"

#include <cstdlib>
#include <fstream>

namespace qv_e2e {
namespace {
// Single quotes keep paths with spaces, such as Program Files, as one shell word.
std::string quote(const std::string& s) { return "'" + s + "'"; }
}  // namespace

run_result run_program(const qv_test::test_prefix& prefix, const std::string& program,
                       const std::string& args, const std::vector<std::string>& env) {
  std::string command = "env QV_PREFIX=" + quote(prefix.root());
  for (const auto& e : env) command += " " + quote(e);
  command += " timeout 120 " + quote(program) + " " + args + " </dev/null >" +
             quote(prefix.path("stdout.txt")) + " 2>" + quote(prefix.path("stderr.txt"));
  int status = std::system(command.c_str());
  run_result r;
  // The wait status has the exit code in bits 8–15 when its low seven bits are zero; for example
  // 0x0500 gives 5, and a killed program keeps -1.
  if (status != -1 && (status & 0x7f) == 0) r.exit_code = (status >> 8) & 0xff;
  r.out = qv_test::read_file(prefix.path("stdout.txt"));
  r.err = qv_test::read_file(prefix.path("stderr.txt"));
  return r;
}

std::string setups_dir() { return qv_test::out_dir() + "/setups"; }

std::string default_install_dir(const qv_test::test_prefix& prefix) {
  return prefix.path("drive_c/Program Files/Tovrin/QVBexmere");
}

std::vector<std::string> read_lines(const std::string& native_path) {
  std::vector<std::string> lines;
  std::ifstream in(native_path);
  std::string line;
  while (std::getline(in, line)) {
    // Strips a trailing CR so CRLF files give the same lines as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace qv_e2e
