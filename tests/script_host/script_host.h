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
//   take_script_errors()                 the context labels of the script errors the runtime
//                                        routed to its error handler since the last call
//   write_file(path, text), read_file(path) -> text or nil
// A script error inside a test function fails that test with its message and traceback.
//
// A test file needs no C++ file: qv_lua_tests(<prefix> <dir>) in CMake makes one program per
// <dir>/*_test.lua (tests/script_host/lua_file_runner.cpp, given the file's absolute path), whose
// one test runs the file with the installer library's registration in a fresh prefix; `out_dir`
// names the build's output folder. Native helpers a file needs beside the registered classes go
// in <dir>/<stem>_natives.cpp (e.g. codec_test_natives.cpp), compiled in when it exists. A C++
// test that registers only some classes itself runs a file with expect_lua_tests_pass_in.
#pragma once

#include <string>
#include <vector>

struct lua_State;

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

// The same in a state the caller prepared: nothing is registered beyond the helpers above.
lua_file_result run_lua_tests_in(lua_State* L, const std::string& native_path);

// run_lua_tests + one GoogleTest failure per failed check; a file without tests fails too.
void expect_lua_tests_pass(const std::string& native_path);
void expect_lua_tests_pass_in(lua_State* L, const std::string& native_path);
// One GoogleTest failure per failed check of a result already in hand.
void expect_passed(const std::string& native_path, const lua_file_result& result);

// Native helpers of one Lua test file (its <stem>_natives.cpp): set up before the file runs in
// the default runtime, torn down after it.
struct lua_test_natives {
  void (*set_up)(lua_State* L);
  void (*tear_down)(lua_State* L);
};
// Defined by <stem>_natives.cpp; lua_file_runner.cpp uses it when QV_LUA_TEST_HAS_NATIVES is set.
extern const lua_test_natives lua_test_file_natives;

}  // namespace qv_test
