/*
 * Google Test cases for the statistics library's C interface. Each session test fills a
 * QVSTAT4_PARAM through QVSTAT4_PrepareParam and points storage_stat at a file under a test_prefix
 * directory. It then drives the entry points and reads the file back, checking the escaped,
 * tab-separated records line by line. Other cases check the prepared defaults and member order,
 * "(null)" recording, init failures that leave the handle untouched, and the call counter.
 */
#include "qvstat4.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_prefix.h"

namespace {

// getline drops the newline ending each record and yields no empty element after the last one. The
// vector's size therefore equals the number of records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Each byte becomes one UTF-16 unit. This gives the same text as a UTF-8 conversion only when
// every byte is ASCII.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Qvstat4, PrepareGivesDefaults) {
  QVSTAT4_PARAM p;
  // A nonzero fill pattern means a member PrepareParam forgot to set shows up as garbage instead
  // of passing by chance as zero.
  std::memset(&p, 0x5A, sizeof p);
  QVSTAT4_PrepareParam(&p);
  EXPECT_STREQ(p.product, "");
  EXPECT_EQ(p.flag, 0);
  EXPECT_EQ(p.send_interval_seconds, 300u);
  EXPECT_EQ(p.local_stat, nullptr);
  EXPECT_EQ(p.storage_stat, nullptr);
  // Member order is the library's.
  EXPECT_LT(offsetof(QVSTAT4_PARAM, channel), offsetof(QVSTAT4_PARAM, peer_id));
  EXPECT_LT(offsetof(QVSTAT4_PARAM, peer_id), offsetof(QVSTAT4_PARAM, flag));
  EXPECT_LT(offsetof(QVSTAT4_PARAM, flag), offsetof(QVSTAT4_PARAM, local_stat));
  EXPECT_LT(offsetof(QVSTAT4_PARAM, local_stat), offsetof(QVSTAT4_PARAM, storage_stat));
}

// A full session on one handle. The channel holds a real tab so the records show it escaped.
TEST(Qvstat4, RecordsEveryReportInTheStorageFile) {
  qv_test::test_prefix prefix;
  const std::string storage = prefix.path("storage_stat.xml");
  const std::u16string storage_w = wide(storage), local_w = wide(prefix.path("local_stat.xml"));
  QVSTAT4_PARAM p;
  QVSTAT4_PrepareParam(&p);
  p.app_key = "c3UdyIEznSipdRKbQC==";
  p.product = "qv_pathnet";
  p.version = "3.2.0.1";
  p.channel = "Pub\tlic";
  p.peer_id = "0123456789ABCDEQ";
  p.flag = 1;
  p.local_stat = local_w.c_str();
  p.storage_stat = storage_w.c_str();
  std::uint32_t handle = 0;
  // ASSERT stops the test here, so the later calls never run with an invalid handle.
  ASSERT_EQ(QVSTAT4_InitParam(&p, &handle), 1);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(QVSTAT4_StartOnlineStat(0, 5, handle), 1);
  EXPECT_EQ(QVSTAT4_SetUserID(5, handle), 1);
  EXPECT_EQ(QVSTAT4_TrackClick("UpdateStart", handle), 1);
  EXPECT_EQ(QVSTAT4_TrackEvent("a", "", "", 0, 0, 0, 0, "b", handle), 1);
  EXPECT_EQ(QVSTAT4_Uninit(handle), 1);
  // After Uninit the handle is gone from the table, so with_instance returns 0 and writes nothing.
  // Handle 0 is never issued because numbering starts at 1.
  EXPECT_EQ(QVSTAT4_TrackClick("after", handle), 0);  // gone
  EXPECT_EQ(QVSTAT4_TrackClick("never", 0), 0);

  auto lines = lines_of(qv_test::read_file(storage));
  // Six records: init, online, user, click, event and uninit. The two refused clicks add none.
  ASSERT_EQ(lines.size(), 6u);
  // Fields appear in the order QVSTAT4_InitParam writes them. The untouched members show the
  // prepared defaults: empty server, 300, 1000 and zeros.
  EXPECT_EQ(lines[0],
            "init\tapp_key=c3UdyIEznSipdRKbQC==\tproduct=qv_pathnet\tversion=3.2.0.1\tchannel=Pub\\tlic"
            "\tpeer_id=0123456789ABCDEQ\tflag=1\tlocal=" +
                prefix.path("local_stat.xml") + "\tstorage=" + storage +
                "\tserver=\tsend_interval=300\tmax_cached=1000\tuser=0\treserved=0");
  EXPECT_EQ(lines[1], "online\tkind=0\tinterval=5");
  EXPECT_EQ(lines[2], "user\tid=5");
  // user=5 here, against user=0 in the init record, shows that SetUserID updated the instance that
  // context() reads.
  EXPECT_EQ(lines[3],
            "click\tname=UpdateStart\tuser=5\tproduct=qv_pathnet\tversion=3.2.0.1\tchannel=Pub\\tlic"
            "\tpeer_id=0123456789ABCDEQ");
  EXPECT_EQ(lines[4],
            "event\ta=a\tb=\tc=\tn1=0\tn2=0\tn3=0\tn4=0\td=b\tuser=5\tproduct=qv_pathnet\tversion=3.2.0.1"
            "\tchannel=Pub\\tlic\tpeer_id=0123456789ABCDEQ");
  EXPECT_EQ(lines[5], "uninit");
}

// A null peer_id does not stop init. Null click names and null event texts are each written as
// "(null)", not as empty values.
TEST(Qvstat4, NullTextPointersAreRecordedVisibly) {
  qv_test::test_prefix prefix;
  const std::string storage = prefix.path("s.xml");
  const std::u16string storage_w = wide(storage);
  QVSTAT4_PARAM p;
  QVSTAT4_PrepareParam(&p);
  p.product = "p";
  p.peer_id = nullptr;
  p.storage_stat = storage_w.c_str();
  std::uint32_t handle = 0;
  ASSERT_EQ(QVSTAT4_InitParam(&p, &handle), 1);
  EXPECT_EQ(QVSTAT4_TrackClick(nullptr, handle), 1);
  EXPECT_EQ(QVSTAT4_TrackEvent("a", nullptr, "", 0, 0, 0, 0, nullptr, handle), 1);
  QVSTAT4_Uninit(handle);
  auto lines = lines_of(qv_test::read_file(storage));
  // Four records: init, click, event and uninit.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("\tpeer_id=(null)\t"), std::string::npos) << lines[0];
  // rfind with position 0 returns 0 only when the line starts with the given text, so this is a
  // prefix check.
  EXPECT_EQ(lines[1].rfind("click\tname=(null)\t", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("event\ta=a\tb=(null)\tc=\tn1=0\tn2=0\tn3=0\tn4=0\td=(null)\t", 0), 0u)
      << lines[2];
}

// Members a caller changes after PrepareParam appear in the init record with the caller's values,
// in place of the defaults.
TEST(Qvstat4, InitRecordShowsTheMembersLeftAtTheirDefaultsAndWhatACallerChanged) {
  qv_test::test_prefix prefix;
  const std::string storage = prefix.path("s.xml");
  const std::u16string storage_w = wide(storage);
  QVSTAT4_PARAM p;
  QVSTAT4_PrepareParam(&p);
  p.product = "p";
  p.storage_stat = storage_w.c_str();
  p.server = "srv";
  p.send_interval_seconds = 7;
  p.max_cached_records = 8;
  p.user_id = 9;
  p.reserved = 10;
  std::uint32_t handle = 0;
  ASSERT_EQ(QVSTAT4_InitParam(&p, &handle), 1);
  auto lines = lines_of(qv_test::read_file(storage));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\tstorage=" + storage +
                          "\tserver=srv\tsend_interval=7\tmax_cached=8\tuser=9\treserved=10"),
            std::string::npos)
      << lines[0];
  // Removes the handle so its table entry does not outlive the test.
  QVSTAT4_Uninit(handle);
}

// The prepared defaults have an empty product and a null storage path, so init must fail. handle
// keeping 77 shows that a failed init writes nothing through the pointer.
TEST(Qvstat4, InitNeedsProductAndStorage) {
  QVSTAT4_PARAM p;
  QVSTAT4_PrepareParam(&p);
  std::uint32_t handle = 77;
  EXPECT_EQ(QVSTAT4_InitParam(&p, &handle), 0);
  EXPECT_EQ(handle, 77u);
  EXPECT_EQ(QVSTAT4_InitParam(nullptr, &handle), 0);
  // The failed click on handle 0 still adds exactly one. QVSTAT4_CallCount does not count itself,
  // or the difference would be two.
  std::uint32_t before = QVSTAT4_CallCount();
  QVSTAT4_TrackClick("x", 0);
  EXPECT_EQ(QVSTAT4_CallCount(), before + 1);
}

}  // namespace
