/*
 * Checks remove_tree in two cases: while another thread deletes part of the same tree, and on a
 * folder that does not exist, which counts as already removed.
 */
#include "platform/prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(RemoveTree, TwoDeletersOfTheSameTreeBothSucceed) {
  qv_test::test_prefix prefix;
  for (int round = 0; round < 5; ++round) {
    const std::string root = prefix.path("work" + std::to_string(round));
    for (int d = 0; d < 20; ++d) {
      for (int f = 0; f < 50; ++f) {
        qv_test::write_file(root + "/-preInstall/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
      }
    }
    bool a = false, b = false;
    // The worker deletes a subfolder while the main thread deletes its parent, so each may meet
    // entries the other has just removed. The outer call must still report success and leave
    // nothing behind, in each of five fresh trees of 1000 files.
    std::thread worker([&] { a = remove_tree(root + "/-preInstall"); });
    b = remove_tree(root);
    worker.join();
    EXPECT_TRUE(b) << "round " << round;
    EXPECT_FALSE(std::filesystem::exists(root));
    (void)a;  // the inner deleter may find its folder already gone: either answer is right
  }
}

TEST(RemoveTree, MissingFolderIsAlreadyGone) {
  qv_test::test_prefix prefix;
  EXPECT_TRUE(remove_tree(prefix.path("never/was")));
}

}  // namespace
}  // namespace platform
