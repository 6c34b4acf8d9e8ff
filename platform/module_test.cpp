/*
 * Checks that each failing load_library input returns null, sets mod_not_found and leaves loader
 * text: a missing file, a text file that is not a library, and the prefix folder itself. It also
 * checks that get_proc_address and free_library refuse a null handle.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/path.h"
#include "tests/support/test_prefix.h"

TEST(ModuleTest, FailuresSetTheLastError) {
  qv_test::test_prefix prefix;
  qv_test::write_file(prefix.path("not_a_library.dll"), "plain text, not a shared library");
  struct row {
    std::string path;
  } rows[] = {{prefix.path("missing.dll")}, {prefix.path("not_a_library.dll")}, {prefix.path("")}};
  for (const row& r : rows) {
    // Cleared first, so each row proves that load_library set the error itself.
    platform::set_last_error(0);
    EXPECT_EQ(platform::load_library(platform::from_native_path(r.path)), nullptr) << r.path;
    EXPECT_EQ(platform::get_last_error(), platform::win_error::mod_not_found) << r.path;
    EXPECT_FALSE(platform::last_library_error().empty()) << r.path;
  }
  EXPECT_EQ(platform::get_proc_address(nullptr, "Runs"), nullptr);
  EXPECT_EQ(platform::get_last_error(), platform::win_error::invalid_handle);
  EXPECT_FALSE(platform::free_library(nullptr));
}
