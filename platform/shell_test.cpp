/*
 * Tests the simulated shell: shell_execute starting a copied test program and recording documents,
 * folders and URLs as opened; taskbar pin verbs by reported Windows version; an item's verb list;
 * the change notification log; and the connected state, both from route table text and from the
 * "connected" prefix setting.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/settings.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// A helper program from the build output, copied in under the name of the program to start.
std::u16string child_exe() { return utf8_to_utf16(qv_test::out_dir() + "/QVTestChild.exe"); }

TEST(Shell, ExecuteProgramsDocumentsAndUrls) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(create_directory_tree(u"C:\\Program Files\\Tovrin\\program"), 0u);
  ASSERT_TRUE(copy_file(child_exe(), u"C:\\Program Files\\Tovrin\\program\\QVBexmere.exe", false));
  qv_test::write_file(prefix.path("drive_c/readme.txt"), "x");
  const std::string record = prefix.path("record.txt");

  // With "record" the child writes its command line to the given file; the checks expect the
  // quoted program path and the -startfrom:install argument in brackets.
  auto r = shell_execute(u"open", u"C:\\Program Files\\Tovrin\\program\\QVBexmere.exe",
                         u"record " + utf8_to_utf16(record) + u" 0 -startfrom:install",
                         u"C:\\Program Files\\Tovrin\\program", show_command::normal);
  ASSERT_TRUE(r.ok()) << r.code;
  ASSERT_TRUE(r.started.valid());
  // Waits for the child so the record file is complete before it is read.
  ASSERT_EQ(r.started.wait(wait_infinite), wait_result::object_0);
  const std::string rec = qv_test::read_file(record);
  EXPECT_NE(rec.find("\"C:\\Program Files\\Tovrin\\program\\QVBexmere.exe\" record"), std::string::npos)
      << rec;
  EXPECT_NE(rec.find("[-startfrom:install]"), std::string::npos);

  struct row {
    const char16_t* verb;
    const char16_t* file;
    std::uint32_t code;
  };
  // Code 42 means success for a URL with an empty verb, a document and a folder; 2 for a missing
  // file or an empty name, 3 for a missing folder, 31 for a verb the item lacks.
  const row rows[] = {
      {u"", u"https://example.invalid/page?a=1", 42},
      {u"open", u"C:\\readme.txt", 42},
      {u"open", u"C:\\Program Files", 42},
      {u"open", u"C:\\missing.exe", 2},
      {u"open", u"C:\\no folder\\missing.exe", 3},
      {u"print", u"C:\\readme.txt", 31},
      {u"open", u"", 2},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shell_execute(row.verb, row.file, u"", u"", show_command::normal).code, row.code)
        << utf16_to_utf8(row.file);
  }
  // Only the three successful rows are recorded as opened, in call order.
  EXPECT_EQ(shell_opened_items(), (std::vector<std::u16string>{u"https://example.invalid/page?a=1",
                                                               u"C:\\readme.txt", u"C:\\Program Files"}));
  auto log = shell_executed_log();
  // 8 entries = the program start plus seven rows, failures included; field 1 is the file and
  // field 5 the result, so log[5] is the fifth row with code 3.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0][0], u"open");
  EXPECT_EQ(log[0][5], u"42");
  EXPECT_EQ(log[5][1], u"C:\\no folder\\missing.exe");
  EXPECT_EQ(log[5][5], u"3");
}

TEST(Shell, TaskbarPinVerbsByVersion) {
  qv_test::test_prefix prefix;
  const std::u16string desktop = special_folder(csidl::desktop_directory);
  const std::u16string link = desktop + u"\\TovrinBexmere.lnk";
  ASSERT_TRUE(save_shell_link(link, shell_link{u"C:\\x\\QVBexmere.exe", u"", u"", u"", u"", 0, 1}));
  struct row {
    std::uint32_t major, minor;
    std::uint32_t code;
  };
  // Only 6.1 has the pin verbs; on 5.1, 6.0 and 10.0 both pin and unpin give 31 and nothing is
  // pinned.
  const row rows[] = {{5, 1, 31}, {6, 0, 31}, {6, 1, 42}, {10, 0, 31}};
  for (const auto& r : rows) {
    ASSERT_TRUE(set_os_version(r.major, r.minor));
    EXPECT_EQ(shell_execute(u"taskbarpin", link, u"", u"", show_command::hide).code, r.code) << r.major;
    EXPECT_EQ(pinned_taskbar_items().size(), r.code == 42 ? 1u : 0u);
    EXPECT_EQ(shell_execute(u"taskbarunpin", link, u"", u"", show_command::hide).code, r.code) << r.major;
    EXPECT_TRUE(pinned_taskbar_items().empty());
  }
  ASSERT_TRUE(set_os_version(6, 1));
  // A missing link gives 2 on a version that has the verb.
  EXPECT_EQ(shell_execute(u"taskbarpin", desktop + u"\\missing.lnk", u"", u"", 0).code, 2u);
}

TEST(Shell, VerbListPinsOnEveryVersion) {
  qv_test::test_prefix prefix;
  // On 10.0 shell_execute refuses the pin verbs, yet the item's verb list still pins.
  ASSERT_TRUE(set_os_version(10, 0));
  const std::u16string link = special_folder(csidl::desktop_directory) + u"\\TovrinBexmere.lnk";
  // Before the link exists it lists no verbs, and invoking one fails with file_not_found.
  EXPECT_TRUE(item_verbs(link).empty());
  EXPECT_FALSE(invoke_item_verb(link, shell_string(5386)));
  EXPECT_EQ(get_last_error(), win_error::file_not_found);
  const shell_link target{u"C:\\x\\QVBexmere.exe", u"", u"", u"", u"", 0, 1};
  ASSERT_TRUE(save_shell_link(link, target));
  EXPECT_EQ(item_verbs(link), (std::vector<std::u16string>{u"&Open", u"Pin to tas&kbar"}));
  EXPECT_EQ(shell_string(5386), u"Pin to tas&kbar");
  // The verb name matches without regard to case, the '&' included.
  EXPECT_TRUE(invoke_item_verb(link, u"PIN TO TAS&KBAR"));
  EXPECT_EQ(pinned_taskbar_items(), std::vector<std::u16string>{u"TovrinBexmere.lnk"});
  auto pinned = load_shell_link(taskbar_pin_folder() + u"\\TovrinBexmere.lnk");
  ASSERT_TRUE(pinned);
  // The pinned copy holds the same target data as the desktop link.
  EXPECT_EQ(*pinned, target);
  EXPECT_EQ(item_verbs(link), (std::vector<std::u16string>{u"&Open", u"Unpin from tas&kbar"}));
  // While pinned only unpin is offered, so pin fails with 31.
  EXPECT_FALSE(invoke_item_verb(link, u"Pin to tas&kbar"));  // not offered while pinned
  EXPECT_EQ(get_last_error(), 31u);
  EXPECT_TRUE(invoke_item_verb(link, shell_string(5387)));
  EXPECT_TRUE(pinned_taskbar_items().empty());
  // A document has no pin verb.
  qv_test::write_file(prefix.path("drive_c/a.txt"), "x");
  EXPECT_EQ(item_verbs(u"C:\\a.txt"), std::vector<std::u16string>{u"&Open"});
}

TEST(Shell, ChangeNotificationsAreRecorded) {
  qv_test::test_prefix prefix;
  EXPECT_TRUE(shell_change_notifications().empty());
  shell_change_notify(shcne::updatedir, u"C:\\users\\u\\Desktop");
  // An empty path is accepted and recorded.
  shell_change_notify(shcne::assocchanged, u"");
  auto n = shell_change_notifications();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].event, shcne::updatedir);
  EXPECT_EQ(n[0].path, u"C:\\users\\u\\Desktop");
  EXPECT_EQ(n[1].event, shcne::assocchanged);
}

// all_up treats every interface as up; only_eth0_up treats only eth0 as up.
bool all_up(std::string_view) { return true; }
bool only_eth0_up(std::string_view name) { return name == "eth0"; }

TEST(Shell, ConnectedState) {
  const char* header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct row {
    std::string routes;
    bool (*up)(std::string_view);
    bool connected;
  };
  // The first two rows are default routes (destination and mask 0) with flags 0003, i.e. up and
  // gateway, on an up interface; the rest fail on a down interface, another destination, loopback,
  // a route without the up bit (0002), no routes or empty text.
  const row rows[] = {
      {std::string(header) + "eth0\t00000000\t010011AC\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", all_up, true},
      {std::string(header) + "eth0\t00000000\t010011AC\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", only_eth0_up,
       true},
      {std::string(header) + "wlan0\t00000000\t010011AC\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", only_eth0_up,
       false},
      {std::string(header) + "eth0\t0011AC00\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", all_up, false},
      {std::string(header) + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", all_up, false},
      {std::string(header) + "eth0\t00000000\t010011AC\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", all_up, false},
      {std::string(header), all_up, false},
      {"", all_up, false},
  };
  for (const auto& r : rows) EXPECT_EQ(has_default_route_up(r.routes, r.up), r.connected) << r.routes;

  // The prefix is needed only for the setting, which decides the result before the routes are
  // looked at.
  qv_test::test_prefix prefix;
  ASSERT_TRUE(set_prefix_setting("connected", "0"));
  EXPECT_FALSE(is_internet_connected());
  ASSERT_TRUE(set_prefix_setting("connected", "1"));
  EXPECT_TRUE(is_internet_connected());
}

}  // namespace
}  // namespace platform
