// A scratch folder for targets that go through real files: a fresh prefix (QV_PREFIX points at
// it) made the first time it is asked for and removed when the process ends normally.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/prefix.h"

namespace qv_fuzz {

inline const std::string& scratch() {
  // Never destroyed: the exit handler that removes the folder still needs its name.
  static const std::string* root = [] {
    auto* r = new std::string(platform::make_fresh_prefix("fuzz"));
    if (r->empty()) std::abort();
    std::atexit([] { platform::remove_tree(scratch()); });
    return r;
  }();
  return *root;
}

inline void write_bytes(const std::string& native_path, std::string_view data) {
  std::ofstream out(native_path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) std::abort();  // the scratch folder is ours: a failed write is the harness's fault
}

inline std::string read_bytes(const std::string& native_path) {
  std::ifstream in(native_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qv_fuzz
