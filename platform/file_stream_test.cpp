/*
 * Tests the platform file streams on real files inside a temporary test prefix: a stream written
 * whole and read back in blocks, open failures and the Windows error each one sets, replacing
 * writes that leave no temporary file behind, and line appends. Paths come from the prefix as
 * UTF-8 and are widened to UTF-16 before each call, and failing calls are checked through the
 * thread's last error.
 */
#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// Widens a UTF-8 prefix path into the UTF-16 form the stream functions take.
std::u16string wide(const std::string& s) { return utf8_to_utf16(s); }

TEST(FileStream, WritesAndReadsBackInBlocks) {
  qv_test::test_prefix prefix;
  // 40000 is not a multiple of the 16384-byte block below, so reading back takes two full blocks
  // of 16384 and a short last one of 7232 bytes.
  const std::string data(40000, 'x');
  {
    file_stream out;
    ASSERT_TRUE(out.open(wide(prefix.path("a.bin")), "wb"));
    EXPECT_TRUE(out.write(data.data(), data.size()));
    // Close is checked because it also reports a failed write; the scope then destroys the writer
    // before the file is reopened.
    EXPECT_TRUE(out.close());
  }
  file_stream in;
  ASSERT_TRUE(in.open(wide(prefix.path("a.bin")), "rb"));
  std::string back;
  char block[16384];
  // Every count is appended, even a short one, because the last read before eof returns fewer
  // bytes than the block.
  while (!in.eof() && !in.failed()) {
    std::size_t n = in.read(block, sizeof block);
    back.append(block, n);
  }
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(back, data);
}

TEST(FileStream, OpenFailures) {
  qv_test::test_prefix prefix;
  std::filesystem::create_directory(prefix.path("dir"));
  struct row {
    std::string path, mode;
    std::uint32_t error;
  };
  // Each row pairs a path and mode with the expected last error: a missing file, a missing parent
  // folder, a folder opened as a file, and a mode that is neither "rb" nor "wb".
  const row rows[] = {
      {prefix.path("missing.bin"), "rb", win_error::file_not_found},
      {prefix.path("no/such/folder.bin"), "wb", win_error::path_not_found},
      {prefix.path("dir"), "rb", win_error::access_denied},
      {prefix.path("x.bin"), "r+", win_error::invalid_parameter},
  };
  for (const auto& r : rows) {
    file_stream f;
    // Cleared so the check below only sees an error set by this open.
    set_last_error(0);
    EXPECT_FALSE(f.open(wide(r.path), r.mode)) << r.path;
    EXPECT_EQ(get_last_error(), r.error) << r.path;
    EXPECT_FALSE(f.is_open());
  }
}

TEST(WriteFileReplacing, ReplacesContentAndLeavesNoTemporary) {
  qv_test::test_prefix prefix;
  qv_test::write_file(prefix.path("t.xml"), "old content that is longer");
  ASSERT_TRUE(write_file_replacing(wide(prefix.path("t.xml")), "new"));
  EXPECT_EQ(qv_test::read_file(prefix.path("t.xml")), "new");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(prefix.root())) {
    (void)e;
    ++entries;
  }
  // Only t.xml may remain in the root, so the temporary file was renamed away.
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileReplacing, FailureKeepsOldContent) {
  qv_test::test_prefix prefix;
  std::filesystem::create_directory(prefix.path("d"));
  set_last_error(0);
  EXPECT_FALSE(write_file_replacing(wide(prefix.path("d")), "x"));
  EXPECT_EQ(get_last_error(), win_error::access_denied);
  EXPECT_TRUE(std::filesystem::is_directory(prefix.path("d")));
  // The folder must survive untouched and empty, and the root count below proves no temporary file
  // was left beside it.
  EXPECT_TRUE(std::filesystem::is_empty(prefix.path("d")));
  EXPECT_FALSE(write_file_replacing(wide(prefix.path("none/t.xml")), "x"));
  EXPECT_EQ(get_last_error(), win_error::path_not_found);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(prefix.root())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(AppendLine, CreatesTheFileAndAddsWholeLines) {
  qv_test::test_prefix prefix;
  const std::string file = prefix.path("journal");
  // The quotes and percent sign must come back exactly as given.
  ASSERT_TRUE(append_line(wide(file), "first \"a\""));
  ASSERT_TRUE(append_line(wide(file), "100% second"));
  EXPECT_EQ(qv_test::read_file(file), "first \"a\"\n100% second\n");
  EXPECT_FALSE(append_line(wide(prefix.path("none/journal")), "x"));
  EXPECT_EQ(get_last_error(), win_error::path_not_found);
  // An empty path must fail as well; no particular error is checked.
  EXPECT_FALSE(append_line(u"", "x"));
}

}  // namespace
}  // namespace platform
