/*
 * Tests the POSIX helpers against real descriptors, files and signals. retry_eintr is checked with
 * scripted results and with a read interrupted by SIGUSR1, unique_fd with moves and release, and
 * missing_path_error with native_parent. write_file_replacing runs through a table of cases, and
 * exclusive_file_lock is contended from a forked process and from a second thread. Each file test
 * works in its own test_prefix and checks afterwards that no .qv temporary is left beside the
 * target.
 */
#include "platform/internal/posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "tests/support/test_prefix.h"

namespace platform::posix {
namespace {

// Collects names starting with ".qv", the prefix temp_name_beside gives its temporaries; the write
// tests expect this list to be empty.
std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".qv", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(PosixKit, RetryEintrRepeatsOnlyInterruptedCalls) {
  struct row {
    const char* label;
    std::vector<std::pair<int, int>> results;  // what each call returns, with its errno
    int expected;
    std::size_t calls;
  };
  // Each row scripts what the callee returns in turn; only -1 with EINTR is retried, so "fails
  // otherwise" stops at the EIO on its second call and never reaches the 5, and a 0 result ends
  // the retry.
  const row rows[] = {
      {"succeeds at once", {{7, 0}}, 7, 1},
      {"interrupted twice", {{-1, EINTR}, {-1, EINTR}, {3, 0}}, 3, 3},
      {"fails otherwise", {{-1, EINTR}, {-1, EIO}, {5, 0}}, -1, 2},
      {"zero is a result", {{-1, EINTR}, {0, 0}}, 0, 2},
  };
  for (const auto& r : rows) {
    std::size_t calls = 0;
    // calls both picks the next scripted result and counts the calls compared below.
    const int got = retry_eintr([&] {
      const auto [value, err] = r.results[calls++];
      errno = err;
      return value;
    });
    EXPECT_EQ(got, r.expected) << r.label;
    EXPECT_EQ(calls, r.calls) << r.label;
  }
}

// A real interrupted read: a signal without SA_RESTART lands while the read waits.
TEST(PosixKit, RetryEintrCarriesAReadThroughASignal) {
  struct sigaction action {
  }, previous{};
  // The handler does nothing; its only effect is to make the blocked read return EINTR.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read fails with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  unique_fd in(p[0]), out(p[1]);
  // Signals go to the thread that blocks in read, not to the process, where any thread could take
  // them.
  const pthread_t reader_thread = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread poker([&] {
    // Five signals 20 ms apart arrive while the pipe is still empty, so the read is interrupted
    // before any data exists.
    for (int i = 0; i < 5; ++i) {
      ::pthread_kill(reader_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const char c = 'x';
    ASSERT_EQ(::write(out.get(), &c, 1), 1);
    // Signals keep coming after the byte is written until done is set, so interruptions near the
    // successful read are covered too.
    while (!done) {
      ::pthread_kill(reader_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  char c = 0;
  int interrupted = 0;
  const ssize_t n = retry_eintr([&] {
    const ssize_t r = ::read(in.get(), &c, 1);
    if (r < 0 && errno == EINTR) ++interrupted;
    return r;
  });
  // done is set before join, or the poker would keep signalling forever.
  done = true;
  poker.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c, 'x');
  EXPECT_GT(interrupted, 0);  // the signals did interrupt it, and it went on
}

TEST(PosixKit, UniqueFdClosesOnceAndMoves) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int raw_write = p[1];
  {
    unique_fd a(p[0]);
    unique_fd b(std::move(a));
    // A moved-from unique_fd holds nothing, so only one object closes the descriptor.
    EXPECT_FALSE(a.valid());
    ASSERT_TRUE(b.valid());
    unique_fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), p[0]);
    EXPECT_EQ(c.close(), 0);
    EXPECT_FALSE(c.valid());
    // F_GETFD fails on a closed descriptor, which shows close really released p[0].
    EXPECT_EQ(::fcntl(p[0], F_GETFD), -1);  // closed
    unique_fd d(raw_write);
    // release hands the descriptor back without closing it, so the end of the block leaves
    // raw_write open.
    EXPECT_EQ(d.release(), raw_write);
  }
  EXPECT_NE(::fcntl(raw_write, F_GETFD), -1);  // released, so still open
  ::close(raw_write);
}

TEST(PosixKit, MissingPathErrorTellsAMissingFileFromAMissingFolder) {
  qv_test::test_prefix prefix;
  qv_test::write_file(prefix.path("a_file"), "x");
  // A missing path whose parent is a folder gives file_not_found; a missing parent, or a parent
  // that is a file, gives path_not_found. A bare name has parent "." and "/name" has "/", both
  // existing folders.
  const struct {
    std::string path;
    std::uint32_t expected;
  } rows[] = {
      {prefix.path("missing"), win_error::file_not_found},
      {prefix.path("no_folder/missing"), win_error::path_not_found},
      {prefix.path("a_file/missing"), win_error::path_not_found},  // the "folder" is a file
      {"missing-in-current-folder", win_error::file_not_found},
      {"/missing-at-the-root", win_error::file_not_found},
  };
  for (const auto& r : rows) EXPECT_EQ(missing_path_error(r.path), r.expected) << r.path;
  EXPECT_EQ(native_parent("name"), ".");
  EXPECT_EQ(native_parent("/name"), "/");
  EXPECT_EQ(native_parent("/a/b/name"), "/a/b");
}

TEST(PosixKit, WriteFileReplacingIsAllOrNothing) {
  // Each row runs in a fresh prefix; the writer always writes "new" before returning fill_error,
  // so a failing writer has already put bytes in the temporary that must not reach the target.
  struct row {
    const char* label;
    bool existing;  // an old file "old" with mode 0600 is there first
    bool target_is_folder;
    int fill_error;  // the writer's failure, 0 for none
    replace_options options;
    int expected_error;
    const char* expected_content;  // nullptr: no file
    mode_t expected_mode;
  };
  replace_options no_replace;
  no_replace.no_replace = true;
  replace_options mode_0640;
  mode_0640.mode = 0640;
  replace_options unsynced;
  unsynced.sync = false;
  // With no_replace over an existing file, renameat2 fails with EEXIST and the old content and
  // mode stay; renaming a file over a folder fails with EISDIR and the folder remains.
  const row rows[] = {
      {"new file", false, false, 0, {}, 0, "new", 0644},
      {"replaces, keeping the old mode", true, false, 0, {}, 0, "new", 0600},
      {"unsynced still replaces", true, false, 0, unsynced, 0, "new", 0600},
      {"given mode", true, false, 0, mode_0640, 0, "new", 0640},
      {"writer fails: old file stays", true, false, EIO, {}, EIO, "old", 0600},
      {"writer fails: nothing made", false, false, ENOSPC, {}, ENOSPC, nullptr, 0},
      {"no_replace over a file", true, false, 0, no_replace, EEXIST, "old", 0600},
      {"no_replace, new file", false, false, 0, no_replace, 0, "new", 0644},
      {"target is a folder", false, true, 0, {}, EISDIR, nullptr, 0},
  };
  for (const auto& r : rows) {
    qv_test::test_prefix prefix;
    const std::string target = prefix.path("file.txt");
    // The old file gets 0600 so that keeping its mode is distinguishable from the 0644 default.
    if (r.existing) {
      qv_test::write_file(target, "old");
      ::chmod(target.c_str(), 0600);
    }
    if (r.target_is_folder) ::mkdir(target.c_str(), 0755);
    const int err = write_file_replacing(
        target,
        [&](int fd) {
          if (!write_all(fd, "new")) return errno;
          return r.fill_error;
        },
        r.options);
    EXPECT_EQ(err, r.expected_error) << r.label;
    struct stat st {};
    if (r.expected_content) {
      EXPECT_EQ(qv_test::read_file(target), r.expected_content) << r.label;
      ASSERT_EQ(::stat(target.c_str(), &st), 0) << r.label;
      EXPECT_EQ(st.st_mode & 07777, r.expected_mode) << r.label;
    } else if (r.target_is_folder) {
      ASSERT_EQ(::stat(target.c_str(), &st), 0) << r.label;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << r.label;
    } else {
      EXPECT_NE(::stat(target.c_str(), &st), 0) << r.label;
    }
    // Every case, failing ones included, must leave no temporary behind.
    EXPECT_EQ(temporaries_in(prefix.root()), std::vector<std::string>{}) << r.label;
  }
}

TEST(PosixKit, WriteFileReplacingInAMissingFolderFails) {
  qv_test::test_prefix prefix;
  // The temporary would be opened in the missing folder, so open fails with ENOENT before anything
  // is written; the second call uses the string_view overload.
  EXPECT_EQ(write_file_replacing(prefix.path("no_folder/file.txt"), "data"), ENOENT);
  EXPECT_EQ(write_file_replacing(prefix.path("file.txt"), std::string_view("data")), 0);
  EXPECT_EQ(qv_test::read_file(prefix.path("file.txt")), "data");
}

// The lock is held across processes: a second taker waits until the first lets go, whether the
// first is another process or another object (descriptor) of this one.
TEST(PosixKit, ExclusiveFileLockMakesOtherTakersWait) {
  for (const bool other_process : {true, false}) {
    SCOPED_TRACE(other_process ? "other process" : "same process");
    qv_test::test_prefix prefix;
    const std::string lock_file = prefix.path("records.lock");
    const std::string marker = prefix.path("released");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // holder writes to the pipe only once it holds the lock, keeps it 300 ms, and creates the
    // marker before letting go.
    auto holder = [&] {
      exclusive_file_lock lock(lock_file);
      if (!lock.held()) return false;
      const char c = 'h';
      if (::write(ready[1], &c, 1) != 1) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Written while the lock is still held: a waiter that got in early would not see it.
      const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    };
    pid_t child = -1;
    std::thread thread;
    if (other_process) {
      child = ::fork();
      ASSERT_GE(child, 0);
      // The child reports holder's result through its exit status; _exit keeps the forked copy
      // from running the parent's test teardown.
      if (child == 0) ::_exit(holder() ? 0 : 1);
    } else {
      thread = std::thread([&] { EXPECT_TRUE(holder()); });
    }
    char c = 0;
    // Waiting for the byte means the holder already has the lock, so mine below must block instead
    // of winning a race.
    ASSERT_EQ(retry_eintr([&] { return ::read(ready[0], &c, 1); }), 1);
    {
      // In the same process this is a second open of the file, a separate open file description,
      // so flock still makes it wait.
      exclusive_file_lock mine(lock_file);
      EXPECT_TRUE(mine.held());
      EXPECT_EQ(mine.error(), 0);
      struct stat st;
      // The marker existing proves mine got the lock only after the holder released it.
      EXPECT_EQ(::stat(marker.c_str(), &st), 0) << "took the lock while the holder still had it";
    }
    if (other_process) {
      int status = 0;
      ASSERT_EQ(retry_eintr([&] { return ::waitpid(child, &status, 0); }), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      thread.join();
    }
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST(PosixKit, ExclusiveFileLockReportsAFileItCannotOpen) {
  qv_test::test_prefix prefix;
  // The lock file cannot be created in a missing folder, so open's ENOENT is kept and fd stays -1.
  exclusive_file_lock lock(prefix.path("no_folder/x.lock"));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.fd(), -1);
  EXPECT_EQ(lock.error(), ENOENT);
}

}  // namespace
}  // namespace platform::posix
