/*
 * Checks that addresses of both a global and a function in the test program map to the program's
 * own absolute file path, and that a null address maps to an empty string.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/text.h"

namespace platform {
namespace {

int local_symbol = 0;

TEST(ModulePath, ProgramAddressGivesTheProgramFile) {
  const std::u16string self = module_file_name_of(&local_symbol);
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(path_file_name(self), u"platform_module_path_test");
  EXPECT_TRUE(path_is_absolute(self));
  EXPECT_EQ(module_file_name_of(reinterpret_cast<const void*>(&module_file_name_of)), self);
  EXPECT_EQ(module_file_name_of(nullptr), u"");
}

}  // namespace
}  // namespace platform
