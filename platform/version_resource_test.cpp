/*
 * Tests the version block: parsing and formatting dotted versions, stamping and reading a file,
 * replacing an existing block, finding the block before an appended payload, the error codes for
 * bad paths, and that stamped programs and the stamping tool work. Files are written natively
 * under the test prefix and reached through C: paths, so the checks hold only where both name the
 * same file.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(VersionResource, ParseAndFormat) {
  struct row {
    const char* text;
    bool ok;
    std::uint32_t ms, ls;
  };
  // The accepted rows are in canonical form because the loop expects to_string to give the same
  // text back; the rejected rows cover a missing or extra part, a part over 65535, a non-digit, an
  // empty part and a trailing space.
  const row rows[] = {
      {"1.2.3.4", true, 0x00010002, 0x00030004},
      {"65535.0.0.65535", true, 0xFFFF0000, 0x0000FFFF},
      {"3.2.0.1", true, 0x00030002, 0x00000001},
      {"1.2.3", false, 0, 0},
      {"1.2.3.4.5", false, 0, 0},
      {"1.2.3.65536", false, 0, 0},
      {"1.2.3.x", false, 0, 0},
      {"", false, 0, 0},
      {"1..3.4", false, 0, 0},
      {"1.2.3.4 ", false, 0, 0},
  };
  for (const auto& r : rows) {
    auto v = parse_fixed_version(r.text);
    EXPECT_EQ(v.has_value(), r.ok) << r.text;
    if (v) {
      EXPECT_EQ(v->ms, r.ms) << r.text;
      EXPECT_EQ(v->ls, r.ls) << r.text;
      EXPECT_EQ(utf16_to_utf8(v->to_string()), r.text);
    }
  }
}

TEST(VersionResource, StampReadRestampAndPayload) {
  qv_test::test_prefix prefix;
  const std::string native = prefix.path("drive_c/setup.exe");
  // Three million filler bytes, then the magic with no valid block after it: the magic alone must
  // not count as a block, so the read reports 1813.
  qv_test::write_file(native, std::string(3000000, 'x') + "QVVRSRC1 not a block");
  // Set to 0755 so the check after restamping shows the temporary file renamed into place kept
  // these permission bits.
  ASSERT_EQ(::chmod(native.c_str(), 0755), 0);
  const std::u16string path = u"C:\\setup.exe";
  EXPECT_FALSE(read_version_resource(path));
  EXPECT_EQ(get_last_error(), win_error::resource_type_not_found);

  version_resource v1{*parse_fixed_version("1.2.3.4"), *parse_fixed_version("5.6.7.8")};
  ASSERT_TRUE(stamp_version_resource(path, v1));
  EXPECT_EQ(read_version_resource(path), v1);
  const auto size1 = qv_test::read_file(native).size();
  // Stamping again replaces the block instead of adding one.
  version_resource v2{*parse_fixed_version("2.0.0.1"), *parse_fixed_version("2.0.0.1")};
  ASSERT_TRUE(stamp_version_resource(path, v2));
  EXPECT_EQ(read_version_resource(path), v2);
  // The second stamp replaced the block at the end, so the file did not grow by another 32 bytes.
  EXPECT_EQ(qv_test::read_file(native).size(), size1);
  struct stat st;
  ASSERT_EQ(::stat(native.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A payload appended after the stamped stub (a self-extracting setup) leaves the version
  // readable, over several search chunks.
  qv_test::write_file(native, qv_test::read_file(native) + std::string(2500000, '\0'));
  EXPECT_EQ(read_version_resource(path), v2);

  struct missing {
    const char16_t* path;
    std::uint32_t error;
  };
  // A missing file in an existing folder gives file_not_found; a missing folder gives
  // path_not_found.
  const missing rows[] = {{u"C:\\none.exe", win_error::file_not_found},
                          {u"C:\\no\\none.exe", win_error::path_not_found},
                          {u"", win_error::invalid_parameter}};
  for (const auto& r : rows) {
    EXPECT_FALSE(read_version_resource(r.path));
    EXPECT_EQ(get_last_error(), r.error);
  }
}

TEST(VersionResource, StampedProgramStillRuns) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(create_directory_tree(u"C:\\bin"), 0u);
  ASSERT_TRUE(
      copy_file(utf8_to_utf16(qv_test::out_dir() + "/QVTestChild.exe"), u"C:\\bin\\child.exe", false));
  version_resource v{*parse_fixed_version("9.8.7.6"), *parse_fixed_version("9.8.0.0")};
  ASSERT_TRUE(stamp_version_resource(u"C:\\bin\\child.exe", v));
  EXPECT_EQ(read_version_resource(u"C:\\bin\\child.exe"), v);
  // The stamped copy must still start and exit with 0; code starts at 1, so the 0 must come from
  // exit_code.
  process p = create_process(u"C:\\bin\\child.exe", u"child sleep 0", u"");
  ASSERT_TRUE(p.valid());
  ASSERT_EQ(p.wait(wait_infinite), wait_result::object_0);
  std::uint32_t code = 1;
  ASSERT_TRUE(p.exit_code(code));
  EXPECT_EQ(code, 0u);
}

TEST(VersionResource, BuildStampsTheProductVersion) {
  auto v = read_version_resource(utf8_to_utf16(qv_test::out_dir() + "/QVTestChild.exe"));
  ASSERT_TRUE(v);
  // QV_TEST_PRODUCT_VERSION comes from the build, which stamps the test child with it as both file
  // and product version.
  EXPECT_EQ(utf16_to_utf8(v->file.to_string()), QV_TEST_PRODUCT_VERSION);
  EXPECT_EQ(utf16_to_utf8(v->product.to_string()), QV_TEST_PRODUCT_VERSION);
}

TEST(VersionResource, ToolStampsAChosenVersion) {
  const std::string tool = qv_test::out_dir() + "/qv_stamp_version";
  qv_test::test_prefix prefix;
  const std::string file = prefix.path("lib.dll");
  qv_test::write_file(file, "ELF-ish");
  // The tool takes the file path, then the file version, then the product version.
  process p = create_process(
      utf8_to_utf16(tool),
      quote_argument(utf8_to_utf16(tool)) + u" " + quote_argument(utf8_to_utf16(file)) + u" 4.3.2.1 4.3.0.0",
      u"");
  ASSERT_TRUE(p.valid());
  ASSERT_EQ(p.wait(wait_infinite), wait_result::object_0);
  std::uint32_t code = 1;
  ASSERT_TRUE(p.exit_code(code));
  EXPECT_EQ(code, 0u);
  auto v = read_version_resource(utf8_to_utf16(file));
  ASSERT_TRUE(v);
  EXPECT_EQ(utf16_to_utf8(v->file.to_string()), "4.3.2.1");
  EXPECT_EQ(utf16_to_utf8(v->product.to_string()), "4.3.0.0");
}

}  // namespace
}  // namespace platform
