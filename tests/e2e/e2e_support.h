// Running the built setups as programs in a test's prefix.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_prefix.h"

namespace qv_e2e {

struct run_result {
  int exit_code = -1;  // -1 when the program did not end normally
  std::string out, err;
};

// Runs `program args` (args as a shell word list) with QV_PREFIX set to the prefix and the
// given extra environment ("NAME=value" words), standard input from /dev/null; ended after 120 s.
run_result run_program(const qv_test::test_prefix& prefix, const std::string& program,
                       const std::string& args, const std::vector<std::string>& env = {});

// Where the demo setups are: <out>/setups.
std::string setups_dir();
// The default install folder in the prefix (C:\Program Files\Tovrin\QVBexmere).
std::string default_install_dir(const qv_test::test_prefix& prefix);
// Every line of a text file.
std::vector<std::string> read_lines(const std::string& native_path);

}  // namespace qv_e2e
