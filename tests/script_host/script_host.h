// Script-level tests: Lua test files run through the real script runtime with the installer
// library's real registration, so a test script sees exactly what a UI package sees.
//
// A test file defines global functions whose names start with "test_"; each runs in its own
// protected call, in the order of their names. Inside, these globals help:
//   check(cond, message)                 records a failure (file:line, message) when cond is false
//   check_eq(actual, expected, message)  the same for actual ~= expected, showing both
//   run_loop_until(predicate, timeout_ms)
//                                        pumps the thread's message loop (timers, posted results
//                                        of asynchronous work) until predicate() is true or the
//                                        time is up; returns whether predicate() became true
//   temp_dir                             a fresh folder of the test's prefix (UTF-8 path)
// A script error inside a test function fails that test with its message and traceback.
//
// From GoogleTest:
//   TEST(Md5Script, Digests) {
//     qv_test::test_prefix prefix;
//     qv_test::expect_lua_tests_pass(SCRIPTLIB_DIR "/md5_test.lua");
//   }
// with target_compile_definitions(<test> PRIVATE SCRIPTLIB_DIR="${CMAKE_CURRENT_SOURCE_DIR}"),
// and link `qv_script_host`; give the test program ENABLE_EXPORTS ON (the libraries then share
// its one copy of the platform state, message loop included).
#pragma once

#include <string>
#include <vector>

namespace qv_test {

struct lua_test_result {
  std::string name;
  std::vector<std::string> failures;  // empty when the test passed
};

struct lua_file_result {
  std::string load_error;  // the file could not be read, compiled or run
  std::vector<lua_test_result> tests;
};

// Registers the installer library's script classes into the default runtime (once per
// process) and runs every test_* function of the file.
lua_file_result run_lua_tests(const std::string& native_path);

// run_lua_tests + one GoogleTest failure per failed check; a file without tests fails too.
void expect_lua_tests_pass(const std::string& native_path);

}  // namespace qv_test
