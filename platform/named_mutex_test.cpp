#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

constexpr std::u16string_view updater_mutex = u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_Prod_manual";

TEST(NamedMutex, SecondCreateSeesItExistsUntilAllHandlesClose) {
  qv_test::test_prefix prefix;
  named_mutex first = named_mutex::create(updater_mutex);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(get_last_error(), 0u);
  EXPECT_FALSE(first.already_existed());
  named_mutex second = named_mutex::create(updater_mutex);
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(get_last_error(), win_error::already_exists);
  EXPECT_TRUE(second.already_existed());
  // Names differ by case and by separators: other mutexes.
  const std::u16string others[] = {u"{15b77401-a5dc-425d-8bc7-1d55fa1a42b9}_Prod_manual", u"Global\\x",
                                   u"Global/x"};
  std::vector<named_mutex> kept;
  for (const auto& n : others) {
    kept.push_back(named_mutex::create(n));
    EXPECT_EQ(get_last_error(), 0u) << utf16_to_utf8(n);
  }
  first.close();
  EXPECT_TRUE(named_mutex::create(updater_mutex).already_existed());  // `second` still holds it
  second.close();
  named_mutex again = named_mutex::create(updater_mutex);
  EXPECT_EQ(get_last_error(), 0u);
  EXPECT_FALSE(named_mutex::create(u"").valid());
  EXPECT_EQ(get_last_error(), win_error::invalid_name);
}

TEST(NamedMutex, HeldByAnotherProcessUntilItDies) {
  qv_test::test_prefix prefix;
  const std::string report = prefix.path("mutex.txt");
  const std::u16string child = utf8_to_utf16(qv_test::out_dir() + "/QVTestChild.exe");
  process p =
      create_process(child, u"c mutex " + std::u16string(updater_mutex) + u" " + utf8_to_utf16(report), u"");
  ASSERT_TRUE(p.valid());
  // Wait (bounded) for the child to report that it holds the mutex.
  for (int i = 0; i < 3000 && qv_test::read_file(report).empty(); ++i) sleep_ms(10);
  ASSERT_EQ(qv_test::read_file(report), "0");
  EXPECT_TRUE(named_mutex::create(updater_mutex).already_existed());
  ASSERT_TRUE(p.terminate(0));
  ASSERT_EQ(p.wait(wait_infinite), wait_result::object_0);
  named_mutex mine = named_mutex::create(updater_mutex);
  EXPECT_FALSE(mine.already_existed());
  EXPECT_EQ(get_last_error(), 0u);
}

// Each prefix has its own names, as each Wine prefix has its own server: a mutex held in one
// prefix (by this process or by a process started there) is unknown in another.
TEST(NamedMutex, NamesBelongToTheirPrefix) {
  qv_test::test_prefix a;
  qv_test::test_prefix b;
  const std::string report = a.path("mutex.txt");
  const std::u16string child = utf8_to_utf16(qv_test::out_dir() + "/QVTestChild.exe");
  ::setenv("QV_PREFIX", a.root().c_str(), 1);
  process holder = create_process(child, u"c mutex HeldInA " + utf8_to_utf16(report), u"");
  ASSERT_TRUE(holder.valid());
  for (int i = 0; i < 3000 && qv_test::read_file(report).empty(); ++i) sleep_ms(10);
  ASSERT_EQ(qv_test::read_file(report), "0");
  named_mutex mine_in_a = named_mutex::create(updater_mutex);
  ASSERT_FALSE(mine_in_a.already_existed());
  struct row {
    const std::string* prefix;
    std::u16string_view name;
    bool exists;
  };
  const std::string& in_a = a.root();
  const std::string& in_b = b.root();
  const row rows[] = {{&in_a, u"HeldInA", true},
                      {&in_b, u"HeldInA", false},
                      {&in_a, updater_mutex, true},
                      {&in_b, updater_mutex, false}};
  std::vector<named_mutex> kept;  // the creates in B stay open, so B's own names exist from then on
  for (const auto& r : rows) {
    ::setenv("QV_PREFIX", r.prefix->c_str(), 1);
    kept.push_back(named_mutex::create(r.name));
    EXPECT_EQ(kept.back().already_existed(), r.exists) << *r.prefix << " " << utf16_to_utf8(r.name);
  }
  ::setenv("QV_PREFIX", in_b.c_str(), 1);
  EXPECT_TRUE(named_mutex::create(u"HeldInA").already_existed());  // B's own, created above
  ASSERT_TRUE(holder.terminate(0));
  holder.wait(wait_infinite);
}

}  // namespace
}  // namespace platform
