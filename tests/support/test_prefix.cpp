/*
 * Sets up and tears down a prefix folder for each test, and gives tests the build's folders and
 * small file helpers. The test_prefix constructor makes a fresh prefix named after the running
 * test and remembers any earlier QV_PREFIX. Its destructor removes the folder and puts that value
 * back, or unsets QV_PREFIX when there was none.
 */
#include "tests/support/test_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/prefix.h"

namespace qv_test {

test_prefix::test_prefix() {
  if (const char* p = std::getenv("QV_PREFIX")) {
    previous_ = p;
    had_previous_ = true;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The folder is named after the test; a parameterised test's name holds '/'.
  std::string name = info ? info->name() : "test";
  // Example: a parameterised test named "Run/2" gets the folder name "Run_2".
  std::replace(name.begin(), name.end(), '/', '_');
  root_ = platform::make_fresh_prefix(name);
  EXPECT_FALSE(root_.empty()) << "could not create a prefix";
}

test_prefix::~test_prefix() {
  platform::remove_tree(root_);
  if (had_previous_) {
    ::setenv("QV_PREFIX", previous_.c_str(), 1);
  } else {
    ::unsetenv("QV_PREFIX");
  }
}

std::string test_prefix::path(const std::string& relative) const { return root_ + "/" + relative; }

std::string out_dir() {
  const char* d = std::getenv("QV_OUT_DIR");
  return d ? d : "";
}

std::string source_dir() {
  const char* d = std::getenv("QV_SOURCE_DIR");
  // An empty QV_SOURCE_DIR counts as unset, so the folder the build came from is used then.
  return d && *d ? d : QV_BUILT_FROM_SOURCE_DIR;
}

std::string read_file(const std::string& native_path) {
  std::ifstream in(native_path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& native_path, const std::string& content) {
  // Parent folders are made first, so a path several levels below a fresh prefix can be written
  // directly.
  std::filesystem::create_directories(std::filesystem::path(native_path).parent_path());
  std::ofstream out(native_path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool make_symlink(const std::string& target, const std::string& link) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

}  // namespace qv_test
