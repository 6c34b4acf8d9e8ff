#include "platform/machine.h"

#include <gtest/gtest.h>

#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(Machine, FixedMachineReplacesTheRealOne) {
  fixed_machine fixed;
  fixed.adapter_list = {{"eth9", "test adapter", {1, 2, 3, 4, 5, 6}}};
  fixed.volume = 0x1234ABCDu;
  EXPECT_EQ(set_machine(&fixed), nullptr);
  std::vector<network_adapter> list;
  ASSERT_TRUE(machine().adapters(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].description, "test adapter");
  EXPECT_EQ(machine().volume_serial(), std::optional<std::uint32_t>(0x1234ABCDu));
  EXPECT_EQ(machine().disk_serial_text(), std::nullopt);
  EXPECT_EQ(set_machine(nullptr), &fixed);
  EXPECT_EQ(&machine(), &real_machine());
}

TEST(Machine, RealMachineAnswersConsistently) {
  qv_test::test_prefix prefix;
  std::vector<network_adapter> first, second;
  ASSERT_TRUE(real_machine().adapters(first));
  ASSERT_TRUE(real_machine().adapters(second));
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].name, second[i].name);
    EXPECT_EQ(first[i].address, second[i].address);
    EXPECT_FALSE(first[i].address.empty());
    EXPECT_FALSE(first[i].description.empty());
    EXPECT_NE(first[i].name, "lo");  // loopback is never an adapter
  }
  // The volume of a fresh prefix lies on the same file system as any other prefix here.
  const auto volume = real_machine().volume_serial();
  qv_test::test_prefix other;
  EXPECT_EQ(real_machine().volume_serial(), volume);
  // Whatever the disk reports, asking twice gives the same.
  EXPECT_EQ(real_machine().disk_serial_text(), real_machine().disk_serial_text());
  EXPECT_EQ(real_machine().disk_identify_data(), real_machine().disk_identify_data());
}

}  // namespace
}  // namespace platform
