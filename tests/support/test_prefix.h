// A fresh prefix for one test: a new folder under the temporary folder that QV_PREFIX points
// at while the object lives; removed with everything in it afterwards.
#pragma once

#include <string>

namespace qv_test {

class test_prefix {
 public:
  test_prefix();
  ~test_prefix();
  test_prefix(const test_prefix&) = delete;
  test_prefix& operator=(const test_prefix&) = delete;

  const std::string& root() const { return root_; }
  // root() + "/" + relative
  std::string path(const std::string& relative) const;

 private:
  std::string root_;
  std::string previous_;
  bool had_previous_ = false;
};

// The build's output folder (deliverables and stand-ins), from QV_OUT_DIR set by CTest.
std::string out_dir();
// The source tree: QV_SOURCE_DIR when set, else the folder this was built from.
std::string source_dir();

// Reads a whole file; empty when missing.
std::string read_file(const std::string& native_path);
void write_file(const std::string& native_path, const std::string& content);
// A symbolic link at `link` to `target`; false when it cannot be made.
bool make_symlink(const std::string& target, const std::string& link);

}  // namespace qv_test
