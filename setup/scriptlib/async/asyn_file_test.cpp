/*
 * Tests the blocking file helpers and the file handle without any script runtime. The first test
 * checks ScriptDword against a table of numbers. The fixture tests each work in a fresh
 * test_prefix directory: they write files with write_file, then check how AsynFileHandle closes
 * and releases, ReadFileToBuffer's 32-bit size limit and its size seam, ListSubFiles, and
 * directory creation through RunFileOperation. Files are opened without sharing, so a second open
 * that fails shows that some handle still holds the file.
 */
#include "setup/scriptlib/async/asyn_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/text.h"
#include "setup/scriptlib/async/asyn_file_ops.h"
#include "setup/scriptlib/async/file_handle.h"
#include "setup/scriptlib/codec/buffer.h"
#include "tests/support/test_prefix.h"

namespace Tovrin::ORN {
namespace {

// Test paths are UTF-8, and the operations take UTF-16.
std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// Worked cases: 4294967296 + 5 wraps modulo 2^32 to 5, 3.9 truncates to 3, and -0.5 truncates
// toward zero to 0 rather than wrapping to 0xFFFFFFFF.
TEST(AsynFileNumbers, ScriptNumbersBecome32BitValuesModulo2To32) {
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    std::optional<lua_Number> in;
    std::uint32_t out;
  } rows[] = {
      {2147483648.0, 0x80000000u},   // GENERIC_READ as a script number
      {-2147483648.0, 0x80000000u},  // the same bits, signed
      {3221225472.0, 0xC0000000u},   // read + write
      {-1.0, 0xFFFFFFFFu},
      {4294967296.0 + 5, 5u},
      {3.9, 3u},
      {-0.5, 0u},
      {std::nan(""), 0u},
      {inf, 0u},
      {-inf, 0u},
      {std::nullopt, 0u},
  };
  // The failure message prints the input, and -12345 marks the nullopt row because that row has no
  // number to print.
  for (const row& r : rows) EXPECT_EQ(ScriptDword(r.in), r.out) << (r.in ? *r.in : -12345.0);
}

class AsynFileOps : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return prefix_.path(name); }
  qv_test::test_prefix prefix_;
};

// With share mode none, any other open of the same file fails while this one is held.
platform::file open_unshared(const std::string& p) {
  return platform::file::open(w(p), platform::file_access::read, platform::file_share::none,
                              platform::file_disposition::open_existing);
}

// After the first Close the descriptor number is free for reuse by `other`, so a second Close or
// the final Release must not close it; reading the three bytes "bbb" afterwards proves `other` is
// still open.
TEST_F(AsynFileOps, AClosedHandleIsNeverClosedAgain) {
  qv_test::write_file(path("a"), "a");
  qv_test::write_file(path("b"), "bbb");
  AsynFileHandle* h = AsynFileHandle::Create(open_unshared(path("a")));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->IsOpen());
  EXPECT_TRUE(h->Close());
  // A file opened now may well get the descriptor number the handle had.
  platform::file other = open_unshared(path("b"));
  ASSERT_TRUE(other.valid());
  EXPECT_FALSE(h->Close()) << "a second Close closes nothing";
  EXPECT_EQ(h->Release(), 0);  // the last reference: nothing to close either
  char buf[8] = {};
  EXPECT_EQ(other.read(buf, sizeof buf), 3) << "the other file is still open";
  EXPECT_EQ(std::string(buf, 3), "bbb");
}

// The open succeeding again is the only sign that the file was closed, and it must succeed only
// after the count reaches 0.
TEST_F(AsynFileOps, TheLastReferenceClosesAnOpenHandle) {
  qv_test::write_file(path("a"), "a");
  AsynFileHandle* h = AsynFileHandle::Create(open_unshared(path("a")));
  ASSERT_NE(h, nullptr);
  h->AddRef();
  EXPECT_FALSE(open_unshared(path("a")).valid()) << "held without sharing";
  EXPECT_EQ(h->Release(), 1);
  EXPECT_FALSE(open_unshared(path("a")).valid()) << "one reference left";
  EXPECT_EQ(h->Release(), 0);
  EXPECT_TRUE(open_unshared(path("a")).valid()) << "closed with the last reference";
}

// Both sizes are over kMaxBufferFile (2^32 - 1), by 1 and by 2.
TEST_F(AsynFileOps, AFileOf4GiBOrMoreGivesNoBuffer) {
  // Sparse: no disk space is used.
  for (std::uint64_t size : {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1}) {
    platform::file f =
        platform::file::open(w(path("huge")), platform::file_access::write, platform::file_share::none,
                             platform::file_disposition::create_always);
    ASSERT_TRUE(f.valid());
    // Seeking to the size and setting the end there lengthens the file without writing any data.
    ASSERT_TRUE(f.seek(static_cast<std::int64_t>(size), 0));
    ASSERT_TRUE(f.set_end_of_file());
    // The unshared write handle must be closed first, or ReadFileToBuffer could not open the file
    // at all.
    f.close();
    EXPECT_EQ(ReadFileToBuffer(w(path("huge"))), nullptr) << size;
  }
  // The size as the file reports it is what counts (a size seam: no 4 GiB file at all).
  qv_test::write_file(path("small"), "abc");
  // The seam reports 2^32 for a 3-byte file, so the read is refused on the reported size alone.
  EXPECT_EQ(ReadFileToBuffer(
                w(path("small")),
                [](const platform::file&) -> std::optional<std::uint64_t> { return std::uint64_t{1} << 32; }),
            nullptr);
  // A file whose size differs from what was read (it changed meanwhile) gives no buffer either.
  EXPECT_EQ(ReadFileToBuffer(w(path("small")),
                             [](const platform::file&) -> std::optional<std::uint64_t> { return 2; }),
            nullptr);
  BufferHandle* b = ReadFileToBuffer(w(path("small")));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->GetData()), b->GetLength()), "abc");
  // The buffer comes with one reference for the caller, and Release gives it back.
  b->Release();
}

TEST_F(AsynFileOps, ListingsAndDirectoryCreation) {
  std::vector<SubFile> out;
  // A result of 0 means the whole tree d/e/f was made.
  ASSERT_EQ(platform::create_directory_tree(w(path("d/e/f"))), 0u);
  EXPECT_TRUE(ListSubFiles(w(path("d/e/f")), out));
  EXPECT_TRUE(out.empty()) << "an empty folder";
  // Only "e" is listed, because "f" lies below it.
  EXPECT_TRUE(ListSubFiles(w(path("d/")), out)) << "a trailing separator";
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, u"e");
  EXPECT_TRUE(out[0].is_directory);
  EXPECT_FALSE(ListSubFiles(w(path("missing")), out));
  // An empty path fails like a missing folder.
  EXPECT_FALSE(ListSubFiles(u"", out));

  qv_test::write_file(path("file"), "x");
  struct row {
    const char* name;
    FileOperation kind;
    std::string target;
    bool ok;
  } rows[] = {
      {"new with parents", FileOperation::create_directory, path("n/o/p"), true},
      {"existing (183)", FileOperation::create_directory, path("n/o/p"), true},
      {"a file's name (80)", FileOperation::create_directory, path("file"), false},
  };
  // Creating an existing directory again still succeeds, but creating one over an existing file's
  // name fails; `second` and `flag` play no part in creation.
  for (const row& r : rows) EXPECT_EQ(RunFileOperation(r.kind, w(r.target), u"", false), r.ok) << r.name;
}

}  // namespace
}  // namespace Tovrin::ORN
