/*
 * Tests the Windows-style file calls against a per-test prefix: each test makes native files below
 * the prefix's drive_c folder with put, then drives copy_file, move_file, file::open, file_search
 * and the other calls through "C:\..." paths and checks their results, their last-error numbers
 * and the native contents left behind. Most tests are tables of rows run in order, and several
 * rows rely on what earlier rows left on disk. Share-mode tests keep one handle open while opening
 * another, in the same process and in a forked child. The last tests cover CreateFileW-style
 * flags, raw dispositions and temporary file names.
 */
#include "platform/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

using qv_test::read_file;
using qv_test::write_file;

class FileOps : public ::testing::Test {
 protected:
  // A native file below the prefix's drive C:, addressed as "C:\..." by the calls.
  std::string native(const std::string& rel) { return prefix_.path("drive_c/" + rel); }
  // Test files are made natively rather than through the calls under test, so a fault in those
  // calls cannot hide in the setup.
  void put(const std::string& rel, const std::string& content) { write_file(native(rel), content); }
  qv_test::test_prefix prefix_;
};

// The rows cover a case-insensitive source lookup (C:\SRC\A.TXT finds src/a.txt), fail_if_exists
// on an existing target, a missing source file (2) against a missing source folder (3), a missing
// target folder, and a folder as the source (5). Rows expect empty content wherever the copy must
// not have made the target.
TEST_F(FileOps, CopyOutcomes) {
  put("src/a.txt", "alpha");
  put("dst/existing.txt", "old");
  struct row {
    const char16_t* source;
    const char16_t* target;
    bool fail_if_exists;
    bool ok;
    std::uint32_t error;
    const char* target_rel;
    const char* content_after;
  };
  const row rows[] = {
      {u"C:\\src\\a.txt", u"C:\\dst\\new.txt", true, true, 0, "dst/new.txt", "alpha"},
      {u"C:\\SRC\\A.TXT", u"C:\\dst\\existing.txt", true, false, win_error::file_exists, "dst/existing.txt",
       "old"},
      {u"C:\\src\\a.txt", u"C:\\Dst\\Existing.txt", false, true, 0, "dst/existing.txt", "alpha"},
      {u"C:\\src\\missing.txt", u"C:\\dst\\m.txt", false, false, win_error::file_not_found, "dst/m.txt", ""},
      {u"C:\\nofolder\\a.txt", u"C:\\dst\\m.txt", false, false, win_error::path_not_found, "dst/m.txt", ""},
      {u"C:\\src\\a.txt", u"C:\\nofolder\\a.txt", false, false, win_error::path_not_found, "nofolder/a.txt",
       ""},
      {u"C:\\src", u"C:\\dst\\d", false, false, win_error::access_denied, "dst/d", ""},
  };
  for (const auto& r : rows) {
    // Seeding a nonsense value means a call that succeeded without clearing the last error would
    // show 12345 instead of the expected 0.
    set_last_error(12345);
    EXPECT_EQ(copy_file(r.source, r.target, r.fail_if_exists), r.ok) << utf16_to_utf8(r.target);
    EXPECT_EQ(get_last_error(), r.error) << utf16_to_utf8(r.target);
    // Row 2 must leave "old" in place; row 3 then overwrites the same file through the differently
    // cased C:\Dst\Existing.txt.
    EXPECT_EQ(read_file(native(r.target_rel)), r.content_after) << r.target_rel;
  }
  // No temporary file is left beside a target.
  file_search s(u"C:\\dst\\*.tmp");
  // valid() false means the pattern matched nothing in dst after all the rows, failed ones
  // included.
  EXPECT_FALSE(s.valid());
}

TEST_F(FileOps, CopyKeepsModeAndWriteTime) {
  put("src/tool.exe", "#!");
  // 0751 includes bits that a freshly written file does not get by default, so matching it
  // afterwards shows the copy carried the mode over.
  ASSERT_EQ(::chmod(native("src/tool.exe").c_str(), 0751), 0);
  file_times t{};
  t.last_write = unix_seconds_to_filetime(1000000000);
  ASSERT_TRUE(set_file_times(u"C:\\src\\tool.exe", t));
  ASSERT_TRUE(copy_file(u"C:\\src\\tool.exe", u"C:\\tool.exe", false));
  struct stat st;
  ASSERT_EQ(::stat(native("tool.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  file_times copied{};
  ASSERT_TRUE(get_file_times(u"C:\\tool.exe", copied));
  EXPECT_EQ(copied.last_write, t.last_write);
  // 11644473600 seconds separate 1601-01-01 from 1970-01-01, and each second is 10000000 intervals
  // of 100 ns: (1000000000 + 11644473600) × 10000000 = 126444736000000000.
  EXPECT_EQ(copied.last_write, (1000000000ULL + 11644473600ULL) * 10000000ULL);
}

// A second open succeeds only when the held handle's share covers the new access and the new share
// covers the held access. Row 4: the held handle writes sharing all, so the new read is allowed,
// but the new share (read only) does not cover the held write, giving 32; row 5 adds write to the
// share and passes. The second open uses F.BIN, so claims must meet on the same file whatever the
// name's case.
TEST_F(FileOps, ShareModesDecideWhoMayOpen) {
  put("f.bin", "data");
  using namespace file_access;
  struct row {
    std::uint32_t held_access, held_share, access, share;
    bool ok;
  };
  const row rows[] = {
      {read, file_share::read, read, file_share::read, true},
      {read, file_share::read, write, file_share::all, false},  // held handle does not share write
      {read, file_share::all, write, file_share::all, true},
      {write, file_share::all, read, file_share::read, false},  // new handle does not share the held write
      {write, file_share::all, read, file_share::read | file_share::write, true},
      {read, file_share::none, read, file_share::all, false},
      {read, file_share::read, del, file_share::all, false},
      {read, file_share::read | file_share::del, del, file_share::all, true},
  };
  for (const auto& r : rows) {
    // Both handles live inside the loop body and close at the end of each iteration, so every row
    // starts with no claims on the file.
    file held = file::open(u"C:\\f.bin", r.held_access, r.held_share, file_disposition::open_existing);
    ASSERT_TRUE(held.valid());
    file other = file::open(u"C:\\F.BIN", r.access, r.share, file_disposition::open_existing);
    EXPECT_EQ(other.valid(), r.ok) << r.held_access << "/" << r.held_share << " vs " << r.access << "/"
                                   << r.share;
    if (!r.ok) {
      // The error is only checked for rows expected to fail.
      EXPECT_EQ(get_last_error(), win_error::sharing_violation);
    }
  }
  // Once the holder is closed the file is free again.
  file f = file::open(u"C:\\f.bin", read, file_share::none, file_disposition::open_existing);
  ASSERT_TRUE(f.valid());
  f.close();
  EXPECT_TRUE(file::open(u"C:\\f.bin", write, file_share::none, file_disposition::open_existing).valid());
}

// The holder reads and shares only read. The copy must open the target for writing, and delete and
// move need delete access; none of these is shared, so all three fail with 32 and the target keeps
// "old".
TEST_F(FileOps, HeldFilesRefuseCopyDeleteAndMove) {
  put("src/a.txt", "new");
  put("dst/a.txt", "old");
  {
    file held =
        file::open(u"C:\\dst\\a.txt", file_access::read, file_share::read, file_disposition::open_existing);
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(copy_file(u"C:\\src\\a.txt", u"C:\\dst\\a.txt", false));
    EXPECT_EQ(get_last_error(), win_error::sharing_violation);
    EXPECT_FALSE(delete_file(u"C:\\dst\\a.txt"));
    EXPECT_EQ(get_last_error(), win_error::sharing_violation);
    EXPECT_FALSE(move_file(u"C:\\dst\\a.txt", u"C:\\dst\\b.txt", 0));
    EXPECT_EQ(get_last_error(), win_error::sharing_violation);
    EXPECT_EQ(read_file(native("dst/a.txt")), "old");
  }
  struct row {
    std::uint32_t access, share;
    bool copy_ok;
  };
  // copy_file opens an existing target for writing and shares only write. Row 1: the holder shares
  // write and the copy shares the holder's write, so it passes. Row 3: the holder does not share
  // write. Row 4: the holder shares all, but it reads and the copy does not share read.
  const row rows[] = {
      {file_access::write, file_share::all, true},
      {file_access::write, file_share::read | file_share::write, true},
      {file_access::write, file_share::read, false},
      {file_access::read, file_share::all, false},
  };
  for (const auto& r : rows) {
    // Rows that succeed replace the content with "new", so each row restores "old" first.
    write_file(native("dst/a.txt"), "old");
    file held = file::open(u"C:\\dst\\a.txt", r.access, r.share, file_disposition::open_existing);
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(copy_file(u"C:\\src\\a.txt", u"C:\\dst\\a.txt", false), r.copy_ok)
        << r.access << "/" << r.share;
    // A successful copy must leave the last error at 0.
    EXPECT_EQ(get_last_error(), r.copy_ok ? 0u : win_error::sharing_violation);
    EXPECT_EQ(read_file(native("dst/a.txt")), r.copy_ok ? "new" : "old");
  }
  // A source being written by someone who shares reading can still be copied.
  file writer =
      file::open(u"C:\\src\\a.txt", file_access::write, file_share::read, file_disposition::open_existing);
  ASSERT_TRUE(writer.valid());
  EXPECT_TRUE(copy_file(u"C:\\src\\a.txt", u"C:\\dst\\c.txt", false));
}

// The child holds x.dat for reading and writing with no sharing, reports over to_parent whether
// the open worked, then blocks on to_child while the parent checks that the claims reach across
// processes.
TEST_F(FileOps, ShareModesHoldAcrossProcesses) {
  put("x.dat", "1");
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    file held = file::open(u"C:\\x.dat", file_access::read | file_access::write, file_share::none,
                           file_disposition::open_existing);
    char c = held.valid() ? 'y' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(
      file::open(u"C:\\x.dat", file_access::read, file_share::all, file_disposition::open_existing).valid());
  EXPECT_EQ(get_last_error(), win_error::sharing_violation);
  EXPECT_FALSE(copy_file(u"C:\\x.dat", u"C:\\y.dat", false));
  EXPECT_EQ(get_last_error(), win_error::sharing_violation);
  // The holder ends (it is not even closed explicitly): its claims go with it.
  (void)!::write(to_child[1], "x", 1);
  int status = 0;
  // Waiting until the child is reaped makes sure its claims are gone before the copy is tried
  // again.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(copy_file(u"C:\\x.dat", u"C:\\y.dat", false));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

// Rows run in order: row 4 truncates e.txt to "", row 7 creates n.txt, and row 8 finds it there,
// succeeding but setting 183 as open_always does on an existing file. create_new on an existing
// file fails with 80 and leaves the content alone.
TEST_F(FileOps, OpenDispositions) {
  put("e.txt", "abc");
  struct row {
    const char16_t* path;
    file_disposition d;
    bool ok;
    std::uint32_t error;
    const char* content;
  };
  const row rows[] = {
      {u"C:\\e.txt", file_disposition::create_new, false, win_error::file_exists, "abc"},
      {u"C:\\e.txt", file_disposition::open_existing, true, 0, "abc"},
      {u"C:\\e.txt", file_disposition::open_always, true, win_error::already_exists, "abc"},
      {u"C:\\e.txt", file_disposition::truncate_existing, true, 0, ""},
      {u"C:\\n.txt", file_disposition::open_existing, false, win_error::file_not_found, ""},
      {u"C:\\no\\n.txt", file_disposition::open_existing, false, win_error::path_not_found, ""},
      {u"C:\\n.txt", file_disposition::create_always, true, 0, ""},
      {u"C:\\n.txt", file_disposition::create_always, true, win_error::already_exists, ""},
  };
  for (const auto& r : rows) {
    file f = file::open(r.path, file_access::read | file_access::write, file_share::read, r.d);
    EXPECT_EQ(f.valid(), r.ok) << utf16_to_utf8(r.path) << static_cast<int>(r.d);
    // The last error is checked on success as well: 0 when nothing existed or nothing was created,
    // 183 when an existing file was opened or recreated.
    EXPECT_EQ(get_last_error(), r.error) << utf16_to_utf8(r.path) << static_cast<int>(r.d);
    f.close();
    // Reading after close shows what the disposition did to the file's content.
    EXPECT_EQ(read_file(to_native_path(r.path)), r.content);
  }
  file w = file::open(u"C:\\w.txt", file_access::write, file_share::none, file_disposition::create_new);
  ASSERT_TRUE(w.valid());
  EXPECT_EQ(w.write("hello", 5), 5);
  EXPECT_EQ(w.size().value_or(0), 5u);
  // The drive root is a folder, and opening a folder as a file fails with 5.
  EXPECT_TRUE(file::open(u"C:\\", file_access::read, 0, file_disposition::open_existing).valid() == false);
  EXPECT_EQ(get_last_error(), win_error::access_denied);
}

// Without flags an existing target fails with 183, not the 80 copy_file gives. replace_existing
// overwrites b.txt and removes a.txt, so the two-argument move of a.txt then fails with 2. Folders
// move with their contents.
TEST_F(FileOps, MoveFlags) {
  put("a.txt", "A");
  put("b.txt", "B");
  EXPECT_FALSE(move_file(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(get_last_error(), win_error::already_exists);
  EXPECT_TRUE(move_file(u"C:\\a.txt", u"C:\\b.txt", move_flags::replace_existing));
  EXPECT_EQ(read_file(native("b.txt")), "A");
  EXPECT_FALSE(path_exists(u"C:\\a.txt"));
  EXPECT_FALSE(move_file(u"C:\\a.txt", u"C:\\c.txt"));
  EXPECT_EQ(get_last_error(), win_error::file_not_found);
  put("dir/inner.txt", "i");
  EXPECT_TRUE(move_file(u"C:\\dir", u"C:\\dir2", 0));
  EXPECT_EQ(read_file(native("dir2/inner.txt")), "i");
}

// An empty target records a delete. Both operations are only recorded, in call order, until
// run_pending_file_operations carries them out, counts 2 successes and empties the list.
TEST_F(FileOps, DelayedOperationsRunAtRestart) {
  put("old.dll", "1");
  put("new.dll", "2");
  put("gone.txt", "x");
  ASSERT_TRUE(move_file(u"C:\\gone.txt", u"", move_flags::delay_until_reboot));
  ASSERT_TRUE(move_file(u"C:\\new.dll", u"C:\\old.dll",
                        move_flags::delay_until_reboot | move_flags::replace_existing));
  // Nothing happens before the restart.
  EXPECT_TRUE(path_exists(u"C:\\gone.txt"));
  EXPECT_EQ(read_file(native("old.dll")), "1");
  auto ops = pending_file_operations();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].source, u"C:\\gone.txt");
  EXPECT_EQ(ops[0].target, u"");
  EXPECT_EQ(ops[1].target, u"C:\\old.dll");
  EXPECT_EQ(run_pending_file_operations(), 2u);
  EXPECT_FALSE(path_exists(u"C:\\gone.txt"));
  EXPECT_EQ(read_file(native("old.dll")), "2");
  EXPECT_TRUE(pending_file_operations().empty());
}

// Row 2 deletes the file that row 1 already removed, giving 2. Setting readonly clears the write
// bits, which makes delete refuse with 5; setting normal, which lacks the readonly bit, restores
// them so the final delete passes.
TEST_F(FileOps, DeleteRules) {
  put("f.txt", "x");
  put("ro.txt", "x");
  put("d/x", "x");
  ASSERT_TRUE(set_file_attributes(u"C:\\ro.txt", file_attribute::readonly));
  EXPECT_EQ(get_file_attributes(u"C:\\ro.txt") & file_attribute::readonly, file_attribute::readonly);
  struct row {
    const char16_t* path;
    bool ok;
    std::uint32_t error;
  };
  const row rows[] = {
      {u"C:\\f.txt", true, 0},
      {u"C:\\f.txt", false, win_error::file_not_found},
      {u"C:\\nope\\f.txt", false, win_error::path_not_found},
      {u"C:\\ro.txt", false, win_error::access_denied},
      {u"C:\\d", false, win_error::access_denied},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(delete_file(r.path), r.ok) << utf16_to_utf8(r.path);
    EXPECT_EQ(get_last_error(), r.error) << utf16_to_utf8(r.path);
  }
  ASSERT_TRUE(set_file_attributes(u"C:\\ro.txt", file_attribute::normal));
  EXPECT_TRUE(delete_file(u"C:\\ro.txt"));
}

// create_directory_tree returns an error number rather than a bool: a trailing backslash names the
// same folder (183), and a file with the name gives 80. create_directory needs its parent (x\y
// gives 3). remove_directory refuses a non-empty folder with 145.
TEST_F(FileOps, DirectoriesAndTrees) {
  EXPECT_EQ(create_directory_tree(u"C:\\a\\b\\c"), 0u);
  EXPECT_TRUE(is_directory(u"C:\\A\\B\\C"));
  EXPECT_EQ(create_directory_tree(u"C:\\a\\b\\c\\"), win_error::already_exists);
  put("file", "x");
  EXPECT_EQ(create_directory_tree(u"C:\\file"), win_error::file_exists);
  EXPECT_FALSE(create_directory(u"C:\\a"));
  EXPECT_EQ(get_last_error(), win_error::already_exists);
  EXPECT_FALSE(create_directory(u"C:\\x\\y"));
  EXPECT_EQ(get_last_error(), win_error::path_not_found);
  EXPECT_TRUE(create_directory(u"C:\\x"));
  EXPECT_FALSE(remove_directory(u"C:\\a"));
  EXPECT_EQ(get_last_error(), win_error::dir_not_empty);
  put("a/b/f.txt", "x");
  // a/link points at the native folder x made just above; the tree removal must delete the link
  // itself and leave x in place.
  ASSERT_EQ(::symlink(native("x").c_str(), native("a/link").c_str()), 0);
  EXPECT_TRUE(remove_directory_tree(u"C:\\a"));
  EXPECT_FALSE(path_exists(u"C:\\a"));
  EXPECT_TRUE(is_directory(u"C:\\x"));  // the link's target stays
  EXPECT_TRUE(remove_directory(u"C:\\x"));
  // The missing path gives invalid and also sets 2.
  EXPECT_EQ(get_file_attributes(u"C:\\x"), file_attribute::invalid);
  EXPECT_EQ(get_last_error(), win_error::file_not_found);
}

// Matching ignores ASCII case and must cover the whole name: "*.txt" does not match "a.txt.bak".
// "*.*" matches a name without a dot, "name.*" also matches a bare "name", and an empty pattern
// matches nothing.
TEST_F(FileOps, WildcardTable) {
  struct row {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  };
  const row rows[] = {
      {u"*", u"anything", true},
      {u"*.*", u"noext", true},
      {u"*.txt", u"A.TXT", true},
      {u"*.txt", u"a.txt.bak", false},
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"*b*", u"abc", true},
      {u"*b*", u"ac", false},
      {u"setup*.exe", u"Setup_abc(1).exe", true},
      {u"name.*", u"name", true},
      {u"name.*", u"name.dll", true},
      {u"", u"a", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(wildcard_match(r.pattern, r.name), r.match)
        << utf16_to_utf8(r.pattern) << " " << utf16_to_utf8(r.name);
  }
}

// "*" lists "." and ".." first. a.dll comes before B.dll, so the expected order ignores case and
// is not plain character order, where "B" sorts before "a".
TEST_F(FileOps, SearchListsMatchesInOrder) {
  put("p/B.dll", "12");
  put("p/a.dll", "1");
  put("p/c.txt", "x");
  put("p/sub/x", "x");
  std::vector<std::u16string> names;
  for (file_search s(u"C:\\p\\*"); s.valid(); s.next()) names.push_back(s.current().name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"a.dll", u"B.dll", u"c.txt", u"sub"}));
  names.clear();
  file_search dlls(u"C:\\P\\*.DLL");
  for (; dlls.valid(); dlls.next()) names.push_back(dlls.current().name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.dll", u"B.dll"}));
  // The loop ended because next() returned false, which sets 18.
  EXPECT_EQ(get_last_error(), win_error::no_more_files);
  // Without wildcards the name is looked up ignoring case; the entry carries the stored spelling
  // B.dll and its size, 2 bytes for "12".
  file_search one(u"C:\\p\\b.DLL");
  ASSERT_TRUE(one.valid());
  EXPECT_EQ(one.current().name, u"B.dll");
  EXPECT_EQ(one.current().size, 2u);
  file_search sub(u"C:\\p\\sub");
  ASSERT_TRUE(sub.valid());
  EXPECT_TRUE(sub.current().attributes & file_attribute::directory);
  // No match in an existing folder gives 2; a folder that does not exist gives 3.
  EXPECT_FALSE(file_search(u"C:\\p\\*.exe").valid());
  EXPECT_EQ(get_last_error(), win_error::file_not_found);
  EXPECT_FALSE(file_search(u"C:\\none\\*").valid());
  EXPECT_EQ(get_last_error(), win_error::path_not_found);
}

// A path that does not exist yet is answered for its nearest existing parent, C:\v. The sizes must
// keep free_to_caller ≤ total_free ≤ total, two paths on one volume share a serial number, and a
// native path such as /proc is accepted as it stands.
TEST_F(FileOps, VolumeQueries) {
  put("v/f", "x");
  disk_space space;
  ASSERT_TRUE(get_disk_free_space(u"C:\\v\\not\\made\\yet", space));
  EXPECT_GT(space.total, 0u);
  EXPECT_LE(space.free_to_caller, space.total_free);
  EXPECT_LE(space.total_free, space.total);
  volume_info v1, v2, proc;
  ASSERT_TRUE(get_volume_info(u"C:\\v", v1));
  ASSERT_TRUE(get_volume_info(u"C:\\v\\f", v2));
  ASSERT_TRUE(get_volume_info(u"/proc", proc));
  EXPECT_FALSE(v1.file_system.empty());
  for (char16_t c : v1.file_system) EXPECT_FALSE(c >= u'a' && c <= u'z');
  EXPECT_EQ(v1.serial, v2.serial);
  EXPECT_EQ(proc.file_system, u"PROC");
  EXPECT_FALSE(get_disk_free_space(u"", space));
}

// C: answers even before "Program Files" exists, while letters whose drive folder is missing fail
// with 3 in both calls. The last error is cleared first, so the 3 must come from the call itself.
// Once drive_q exists, Q: and q: both work.
TEST_F(FileOps, DriveMissingFromThePrefixIsNoVolume) {
  {
    // The system drive answers before its folder is made.
    disk_space space;
    volume_info info;
    EXPECT_TRUE(get_disk_free_space(u"C:\\Program Files\\x", space));
    EXPECT_TRUE(get_volume_info(u"c:\\", info));
  }
  put("v/f", "x");
  for (const char16_t* path : {u"Q:\\", u"q:/deep/not/made", u"Z:"}) {
    SCOPED_TRACE(utf16_to_utf8(path));
    disk_space space;
    volume_info info;
    set_last_error(0);
    EXPECT_FALSE(get_disk_free_space(path, space));
    EXPECT_EQ(get_last_error(), win_error::path_not_found);
    set_last_error(0);
    EXPECT_FALSE(get_volume_info(path, info));
    EXPECT_EQ(get_last_error(), win_error::path_not_found);
  }
  // A drive comes into being with its folder, whatever the letter's case.
  make_folders(prefix_.path("drive_q"));
  disk_space space;
  volume_info info;
  EXPECT_TRUE(get_disk_free_space(u"Q:\\not\\made", space));
  EXPECT_TRUE(get_volume_info(u"q:\\", info));
}

// The read-only attribute takes effect only after creation: this handle still writes one byte, and
// the attribute is reported once the handle is gone. sequential_scan, hidden and write_through are
// accepted without changing the outcome.
TEST_F(FileOps, OpenWithFlagsHonoursReadOnlyDeleteOnCloseAndInheritance) {
  put("keep", "");
  constexpr auto always = static_cast<std::uint32_t>(file_disposition::create_always);
  {
    // Read-only on creation: the new file refuses writers afterwards, this handle still writes.
    file f = file::open(u"C:\\ro.txt", file_access::write, file_share::none, always,
                        file_attribute::readonly | file_flag::sequential_scan, false);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.write("x", 1), 1);
    EXPECT_FALSE(f.inheritable());
  }
  EXPECT_NE(get_file_attributes(u"C:\\ro.txt") & file_attribute::readonly, 0u);
  {
    // Delete on close removes the file when this handle closes.
    file f = file::open(u"C:\\gone.txt", file_access::read | file_access::write, file_share::all, always,
                        file_flag::delete_on_close | file_attribute::hidden | file_flag::write_through, true);
    ASSERT_TRUE(f.valid());
    EXPECT_TRUE(f.inheritable());
    EXPECT_FALSE(f.overlapped_io());
    EXPECT_TRUE(path_exists(u"C:\\gone.txt"));
  }
  EXPECT_FALSE(path_exists(u"C:\\gone.txt"));
  {
    // ...but not a file renamed over its name meanwhile.
    file f = file::open(u"C:\\kept.txt", file_access::write, file_share::all, always,
                        file_flag::delete_on_close, false);
    ASSERT_TRUE(f.valid());
    put("other.txt", "other");
    // Renaming another file over kept.txt while the handle is open means the path no longer names
    // the handle's file, so closing it must leave the new kept.txt with "other".
    ASSERT_EQ(::rename(native("other.txt").c_str(), native("kept.txt").c_str()), 0);
  }
  EXPECT_EQ(read_file(native("kept.txt")), "other");
  // Without flags the handle is not inherited and not overlapped.
  file plain = file::open(u"C:\\plain.txt", file_access::write, file_share::none, always, 0, false);
  ASSERT_TRUE(plain.valid());
  EXPECT_FALSE(plain.overlapped_io());
  EXPECT_FALSE(plain.inheritable());
}

// Dispositions 0, 6 and 0xFFFFFFFF fail with 87 and leave the existing file untouched. Of 1 to 5,
// only 1 (create_new) fails on an existing file.
TEST_F(FileOps, OpenWithAnUnknownDispositionFailsWith87) {
  put("exists.txt", "x");
  for (std::uint32_t d : {0u, 6u, 0xFFFFFFFFu}) {
    set_last_error(0);
    file f = file::open(u"C:\\exists.txt", file_access::read, file_share::all, d, 0, false);
    EXPECT_FALSE(f.valid()) << d;
    EXPECT_EQ(get_last_error(), win_error::invalid_parameter) << d;
  }
  EXPECT_EQ(read_file(native("exists.txt")), "x");
  for (std::uint32_t d = 1; d <= 5; ++d) {
    file f =
        file::open(u"C:\\exists.txt", file_access::read | file_access::write, file_share::all, d, 0, false);
    EXPECT_EQ(f.valid(), d != 1) << "disposition " << d;  // create_new on an existing file: 80
  }
}

TEST_F(FileOps, TempFileNamesAreNewReservedAndShapedLikeWindows) {
  put("tmp/keep", "");
  std::u16string first, second;
  // Only the first three characters of "aopXYZ" are used, and a folder with or without a trailing
  // backslash must give the same "C:\tmp\aop" start.
  const std::uint32_t n1 = get_temp_file_name(u"C:\\tmp", u"aopXYZ", 0, first);
  ASSERT_NE(n1, 0u);
  const std::uint32_t n2 = get_temp_file_name(u"C:\\tmp\\", u"aop", 0, second);
  ASSERT_NE(n2, 0u);
  EXPECT_NE(first, second);
  for (const std::u16string& name : {first, second}) {
    const std::string n = utf16_to_utf8(name);
    ASSERT_EQ(n.rfind("C:\\tmp\\aop", 0), 0u) << n;
    ASSERT_GE(n.size(), 16u) << n;
    // "C:\tmp\aop" is 10 characters and ".tmp" is 4, so the middle part is the number, 1 to 4
    // upper-case hex digits since it has only 16 bits.
    const std::string hex = n.substr(10, n.size() - 14);
    EXPECT_EQ(n.substr(n.size() - 4), ".tmp") << n;
    EXPECT_TRUE(hex.size() >= 1 && hex.size() <= 4 &&
                hex.find_first_not_of("0123456789ABCDEF") == std::string::npos)
        << n;
    EXPECT_EQ(get_file_size(name), std::optional<std::uint64_t>(0)) << "created empty: " << n;
  }
  // A given number forms the name from its low 16 bits.
  std::u16string formed;
  // 0x12ABCD keeps its low 16 bits, 0xABCD, giving "abABCD.tmp"; a prefix shorter than three
  // characters is used whole, and no file is created.
  EXPECT_EQ(get_temp_file_name(u"C:\\tmp", u"ab", 0x12ABCD, formed), 0xABCDu);
  EXPECT_EQ(formed, u"C:\\tmp\\abABCD.tmp");
  EXPECT_FALSE(path_exists(formed)) << "a given number only forms the name";
  // A native folder keeps its own separator.
  std::u16string native_name;
  // A native folder keeps '/' as the separator instead of getting a backslash.
  ASSERT_NE(get_temp_file_name(utf8_to_utf16(native("tmp")), u"q", 0, native_name), 0u);
  EXPECT_EQ(utf16_to_utf8(native_name).rfind(native("tmp") + "/q", 0), 0u);
  // A missing folder: 3.
  std::u16string none;
  EXPECT_EQ(get_temp_file_name(u"C:\\nofolder", u"aop", 0, none), 0u);
  EXPECT_EQ(get_last_error(), win_error::path_not_found);
}

TEST_F(FileOps, TempFileNamesSkipNamesThatExist) {
  put("t/keep", "");
  // Occupy every name the next call could pick within a window far wider than the time the
  // loop takes: with all of them taken it must walk past them to a free one.
  const std::uint32_t start = tick_count() & 0xFFFF;
  std::vector<std::u16string> taken;
  for (std::uint32_t k = 0; k < 64; ++k) {
    std::u16string name;
    get_temp_file_name(u"C:\\t", u"x", ((start + k) & 0xFFFF) ? (start + k) : 1, name);
    // create_new makes each name exist; the handle closes at the end of the iteration, but the
    // file stays.
    file f = file::open(name, file_access::write, file_share::all, file_disposition::create_new);
    taken.push_back(name);
  }
  std::u16string fresh;
  const std::uint32_t n = get_temp_file_name(u"C:\\t", u"x", 0, fresh);
  ASSERT_NE(n, 0u);
  // The generated name must be none of the occupied ones.
  EXPECT_EQ(std::find(taken.begin(), taken.end(), fresh), taken.end()) << utf16_to_utf8(fresh);
}

}  // namespace
}  // namespace platform
