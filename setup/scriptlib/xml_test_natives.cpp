// Native set-up of xml_test.lua (run by qv_lua_tests): documents load through the virtual file
// system, which a UI package finds started.
#include <gtest/gtest.h>

#include "QVFSIO.h"
#include "tests/script_host/script_host.h"

namespace qv_test {
const lua_test_natives lua_test_file_natives{[](lua_State*) { ASSERT_EQ(QVFS_Init(), 0); },
                                             [](lua_State*) { QVFS_Uninit(); }};
}  // namespace qv_test
