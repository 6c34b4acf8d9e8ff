/*
 * Exercises the process layer. It covers Windows command-line splitting and quoting, starting a
 * helper program with a command line and current folder, program lookup and its error codes,
 * waiting, exit codes and termination, and finding and ending processes by image name within a
 * prefix. Most tests start QVTestChild.exe from the build output and pick its behaviour with words
 * on the command line (record, sleep, mutex, terminate). In record mode the child writes a file
 * that the tests split with lines_of. Each test creates its own test prefix, and prefix_env
 * switches QV_PREFIX for one scope so processes can be started in, and viewed from, another
 * prefix.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

// The path is converted to UTF-16 because the process calls take UTF-16 application names and
// command lines.
std::u16string child_exe() { return utf8_to_utf16(qv_test::out_dir() + "/QVTestChild.exe"); }

// Splits on '\n' only. A last line without a newline is kept, a final newline adds no empty entry,
// and an empty middle line stays. For example, "x\ny\n" gives {"x","y"}: i goes 0, 2, 4, and the
// loop stops at size 4.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    // When no newline is left, j equals the size, so i becomes size+1 and the loop ends.
    i = j + 1;
  }
  return out;
}

// Backslashes act as escapes only before a quote: an even run halves and the quote then opens or
// closes quoting, while an odd run yields a literal quote. argv[0] ignores escapes and ends at its
// closing quote, so in "\"a b\"c d" the "c" becomes a separate argument.
TEST(CommandLine, SplitsLikeWindows) {
  struct row {
    const char16_t* line;
    std::vector<std::u16string> argv;
  };
  const row rows[] = {
      {u"a.exe b c", {u"a.exe", u"b", u"c"}},
      {u"\"C:\\Program Files\\a.exe\" -x", {u"C:\\Program Files\\a.exe", u"-x"}},
      {u"a.exe \"two words\"  three\t", {u"a.exe", u"two words", u"three"}},
      {u"a.exe \"\"", {u"a.exe", u""}},
      {u"a.exe a\\\\b c\\d", {u"a.exe", u"a\\\\b", u"c\\d"}},  // backslashes without quotes are literal
      {u"a.exe a\\\"b", {u"a.exe", u"a\"b"}},                  // \" is a literal quote
      {u"a.exe a\\\\\"b c\"", {u"a.exe", u"a\\b c"}},          // \\" halves, then quotes
      {u"a.exe \"a\"\"b\"", {u"a.exe", u"a\"b"}},              // "" inside quotes
      {u"a.exe -InstallDir:\"C:\\x y\\\\\"", {u"a.exe", u"-InstallDir:C:\\x y\\"}},
      {u"C:\\dir\\a\"b.exe x", {u"C:\\dir\\a\"b.exe", u"x"}},  // argv[0] has no escapes
      {u"\"a b\"c d", {u"a b", u"c", u"d"}},
      {u"x.exe -module:\"C:\\a b\\m.exe\" -pid:12", {u"x.exe", u"-module:C:\\a b\\m.exe", u"-pid:12"}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(command_line_to_argv(r.line), r.argv) << utf16_to_utf8(r.line);
  }
  // The expected value comes from module_file_name() because an empty line yields the running
  // program's path.
  EXPECT_EQ(command_line_to_argv(u""), std::vector<std::u16string>{module_file_name()});
}

// Each vector is joined with argv_to_command_line and split again, and it must come back
// unchanged. This includes an empty argument, embedded quotes, and trailing backslashes that end
// up before the closing quote added by quoting.
TEST(CommandLine, QuotingRoundTrips) {
  const std::vector<std::u16string> args[] = {
      {u"prog", u"plain", u"two words", u"", u"quote\"inside", u"trail\\", u"trail space\\", u"a\\\\\"b"},
      {u"C:\\Program Files\\p.exe", u"-silent", u"-InstallDir:C:\\x y\\"},
  };
  for (const auto& argv : args) {
    std::u16string line = argv_to_command_line(argv);
    EXPECT_EQ(command_line_to_argv(line), argv) << utf16_to_utf8(line);
  }
  EXPECT_EQ(quote_argument(u"simple"), u"simple");
  // "a b\" holds a blank, so it is wrapped in quotes. Its trailing backslash would then precede
  // the closing quote, so it is doubled.
  EXPECT_EQ(quote_argument(u"a b\\"), u"\"a b\\\\\"");
}

TEST(Processes, ChildSeesCommandLineFolderAndExitCode) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(create_directory_tree(u"C:\\work dir"), 0u);
  const std::string record = prefix.path("record.txt");
  // The line ends with a quoted part followed by two backslashes and no further quote, so both
  // backslashes survive into the last argument.
  const std::u16string line = quote_argument(child_exe()) + u" record " + utf8_to_utf16(record) +
                              u" 7 \"spaced arg\"  -x:\"a b\"\\\\";
  process p = create_process(u"", line, u"C:\\work dir");
  ASSERT_TRUE(p.valid()) << get_last_error();
  EXPECT_NE(p.id(), 0u);
  EXPECT_EQ(p.wait(30000), wait_result::object_0);
  std::uint32_t code = 0;
  ASSERT_TRUE(p.exit_code(code));
  EXPECT_EQ(code, 7u);
  auto lines = lines_of(qv_test::read_file(record));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], utf16_to_utf8(line));  // exactly the text the parent gave
  // The child's current folder is the native form of "C:\work dir" inside the prefix, which must
  // exist beforehand.
  EXPECT_EQ(lines[1], prefix.path("drive_c/work dir"));
  // Entries 2 to 4 (program, mode word, record path) are not checked; the argument "7" is argv[3],
  // so it appears at index 5.
  EXPECT_EQ(lines[5], "[7]");
  EXPECT_EQ(lines[6], "[spaced arg]");
  EXPECT_EQ(lines[7], "[-x:a b\\\\]");  // backslashes not before a quote stay as they are
}

TEST(Processes, ProgramLookupAndFailures) {
  qv_test::test_prefix prefix;
  // The program copied to a folder with a blank, named without ".exe" and unquoted: found as
  // Windows finds it, piece by piece.
  ASSERT_EQ(create_directory_tree(u"C:\\Program Files\\T"), 0u);
  ASSERT_TRUE(copy_file(child_exe(), u"C:\\Program Files\\T\\child.exe", false));
  const std::string record = prefix.path("r.txt");
  // The unquoted program path has blanks and no extension. Lookup tries "C:\Program" first, which
  // is missing, then "C:\Program Files\T\child" with ".exe" added. The child's argv is still split
  // as written.
  process p =
      create_process(u"", u"C:\\Program Files\\T\\child record " + utf8_to_utf16(record) + u" 0", u"");
  ASSERT_TRUE(p.valid()) << get_last_error();
  EXPECT_EQ(p.wait(30000), wait_result::object_0);
  auto lines = lines_of(qv_test::read_file(record));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "[C:\\Program]");  // argv as CommandLineToArgvW splits it
  EXPECT_EQ(lines[3], "[Files\\T\\child]");

  // The application name given apart from the command line.
  process q = create_process(u"C:\\Program Files\\T\\child.exe",
                             u"anything record " + utf8_to_utf16(record) + u" 4", u"");
  ASSERT_TRUE(q.valid());
  q.wait(30000);
  std::uint32_t code = 0;
  q.exit_code(code);
  EXPECT_EQ(code, 4u);

  // A file named like a program that holds text is what makes create_process fail with
  // bad_exe_format.
  qv_test::write_file(prefix.path("drive_c/notaprogram.exe"), "just text");
  struct row {
    const char16_t* app;
    const char16_t* line;
    const char16_t* folder;
    std::uint32_t error;
  };
  // A missing absolute path and a bare name found nowhere in the search both give file_not_found.
  // An existing program with a missing current folder gives the directory error, and the text file
  // gives bad_exe_format.
  const row rows[] = {
      {u"", u"C:\\missing.exe a", u"", win_error::file_not_found},
      {u"", u"nosuchprogram_qv a", u"", win_error::file_not_found},
      {u"C:\\Program Files\\T\\child.exe", u"x sleep 1", u"C:\\no folder", win_error::directory},
      {u"C:\\notaprogram.exe", u"x", u"", win_error::bad_exe_format},
  };
  for (const auto& r : rows) {
    // The last error is cleared before each row, so a value left by an earlier row cannot satisfy
    // the check.
    set_last_error(0);
    EXPECT_FALSE(create_process(r.app, r.line, r.folder).valid()) << utf16_to_utf8(r.line);
    EXPECT_EQ(get_last_error(), r.error) << utf16_to_utf8(r.line);
  }
}

TEST(Processes, FilesWithoutExecuteBitsStartLikeOnWindows) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(create_directory_tree(u"C:\\dl"), 0u);
  // Written the way a download writes it: a new file with read and write permission only.
  {
    // The braces end `out`'s lifetime before the file's mode is changed and the program is
    // started.
    file out =
        file::open(u"C:\\dl\\setup.exe", file_access::write, file_share::none, file_disposition::create_new);
    ASSERT_TRUE(out.valid());
    const std::string bytes = qv_test::read_file(utf16_to_utf8(child_exe()));
    ASSERT_EQ(out.write(bytes.data(), bytes.size()), static_cast<std::int64_t>(bytes.size()));
  }
  const std::string native = to_native_path(u"C:\\dl\\setup.exe");
  // Mode 0640 grants read to owner and group only. create_process should therefore add execute
  // bits for those two alone, giving the 0750 checked at the end.
  ASSERT_EQ(::chmod(native.c_str(), 0640), 0);
  process p = create_process(u"C:\\dl\\setup.exe", u"setup.exe sleep 0", u"");
  ASSERT_TRUE(p.valid()) << get_last_error();
  ASSERT_EQ(p.wait(wait_infinite), wait_result::object_0);
  // The code starts at 1, so a passing check shows exit_code really wrote 0.
  std::uint32_t code = 1;
  ASSERT_TRUE(p.exit_code(code));
  EXPECT_EQ(code, 0u);
  struct stat st;
  ASSERT_EQ(::stat(native.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(Processes, WaitTimeoutTerminateAndOpen) {
  qv_test::test_prefix prefix;
  process p = create_process(child_exe(), u"child sleep 60000", u"");
  ASSERT_TRUE(p.valid());
  // wait(0) polls without blocking. The 60-second sleeper is still running, so both short waits
  // time out and the exit code reads still_active.
  EXPECT_EQ(p.wait(0), wait_result::timeout);
  EXPECT_EQ(p.wait(20), wait_result::timeout);
  std::uint32_t code = 0;
  ASSERT_TRUE(p.exit_code(code));
  EXPECT_EQ(code, still_active);
  // open_process returns a second handle to the same id. Terminating through it must be seen by
  // the original handle's wait and exit code.
  process same = open_process(p.id());
  ASSERT_TRUE(same.valid());
  EXPECT_EQ(same.id(), p.id());
  ASSERT_TRUE(same.terminate(0x1234));
  EXPECT_EQ(p.wait(wait_infinite), wait_result::object_0);
  ASSERT_TRUE(p.exit_code(code));
  EXPECT_EQ(code, 0x1234u);
  // Terminating a process that has already ended fails.
  EXPECT_FALSE(p.terminate(1));  // already ended
  process empty;
  // An empty handle fails every call and leaves invalid_handle as the last error.
  EXPECT_EQ(empty.wait(0), wait_result::failed);
  EXPECT_EQ(get_last_error(), win_error::invalid_handle);
  // Id 0 names no process, so the handle is empty.
  EXPECT_FALSE(open_process(0).valid());
}

// Another process ends one of ours with a code: whoever waits for it reads that code, not the
// "killed by a signal" a plain kill would leave (an updater ends the updater that started it).
TEST(Processes, TerminatedByAnotherProcessEndsWithTheGivenCode) {
  qv_test::test_prefix prefix;
  // Codes 0 and 7 are both tried. Since `code` starts at 1 below, a 0 can only pass if it was
  // really read from the ended process.
  for (std::uint32_t wanted : {0u, 7u}) {
    // A program that has started up (it wrote its file), as the updater being ended is.
    const std::string ready = prefix.path("ready" + std::to_string(wanted));
    // The mutex name and ready file differ per round, so the second round cannot see what the
    // first one left.
    process sleeper = create_process(child_exe(),
                                     u"child mutex QVTerminateTest" + utf8_to_utf16(std::to_string(wanted)) +
                                         u" " + quote_argument(utf8_to_utf16(ready)),
                                     u"");
    ASSERT_TRUE(sleeper.valid());
    // Polls up to 1000 times, 10 ms apart (about 10 seconds), so the sleeper has started up before
    // it is ended.
    for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) sleep_ms(10);
    ASSERT_TRUE(std::filesystem::exists(ready));
    // The ending is done by a separate process, not through the parent's own handle. The parent's
    // wait must still yield the code that process chose.
    process killer = create_process(child_exe(),
                                    u"child terminate " + utf8_to_utf16(std::to_string(sleeper.id())) + u" " +
                                        utf8_to_utf16(std::to_string(wanted)),
                                    u"");
    ASSERT_TRUE(killer.valid());
    ASSERT_EQ(killer.wait(wait_infinite), wait_result::object_0);
    std::uint32_t code = 1;
    ASSERT_TRUE(killer.exit_code(code));
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(sleeper.wait(10000), wait_result::object_0);
    ASSERT_TRUE(sleeper.exit_code(code));
    EXPECT_EQ(code, wanted);
  }
}

TEST(Processes, SnapshotFindsByImageNameWithoutCase) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(create_directory_tree(u"C:\\bin"), 0u);
  ASSERT_TRUE(copy_file(child_exe(), u"C:\\bin\\QVBexmere.exe", false));
  // Before the start nothing in this prefix has that image. The lower-case query also shows that
  // matching ignores ASCII case.
  EXPECT_TRUE(find_processes_by_image_name(u"qvbexmere.EXE").empty());
  process p = create_process(u"C:\\bin\\QVBexmere.exe", u"QVBexmere.exe sleep 60000", u"");
  ASSERT_TRUE(p.valid());
  auto found = find_processes_by_image_name(u"qvbexmere.EXE");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], p.id());
  bool listed = false;
  for (const auto& e : process_snapshot()) {
    if (e.pid == p.id()) {
      listed = true;
      EXPECT_EQ(e.exe_file, u"QVBexmere.exe");
      // The test process spawned the child directly, so it is the listed parent.
      EXPECT_EQ(e.parent_pid, static_cast<std::uint32_t>(::getpid()));
    }
  }
  EXPECT_TRUE(listed);
  ASSERT_TRUE(p.terminate(0));
  // Once it is terminated and waited for, the child is reaped, and only then does it drop out of
  // the lookup below.
  EXPECT_EQ(p.wait(wait_infinite), wait_result::object_0);
  // Ended (reaped) processes are not listed any more.
  EXPECT_TRUE(find_processes_by_image_name(u"QVBexmere.exe").empty());
}

// QV_PREFIX for a while (nullptr: unset), restored afterwards.
class prefix_env {
 public:
  // The old value is copied into previous_ before setenv or unsetenv, because those calls may
  // invalidate the pointer getenv returned. A null `value` unsets the variable instead of setting
  // it empty.
  explicit prefix_env(const char* value) {
    if (const char* p = std::getenv("QV_PREFIX")) previous_ = p;
    if (value) {
      ::setenv("QV_PREFIX", value, 1);
    } else {
      ::unsetenv("QV_PREFIX");
    }
  }
  ~prefix_env() {
    if (previous_) {
      ::setenv("QV_PREFIX", previous_->c_str(), 1);
    } else {
      ::unsetenv("QV_PREFIX");
    }
  }

 private:
  // nullopt records that QV_PREFIX was unset, so the destructor unsets it again rather than
  // setting it to an empty string.
  std::optional<std::string> previous_;
};

// A linear search, enough for the handful of ids these tests collect.
bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Like Wine prefixes, each with its own server: a setup or updater in one prefix sees and ends
// only the QVBexmere.exe of its own prefix, never one of another prefix or of the real system.
TEST(Processes, SnapshotsAndTerminateByNameSeeOnlyTheirPrefix) {
  qv_test::test_prefix a;
  qv_test::test_prefix b;
  const std::string link = b.path("link-to-a");
  // A link inside B points at A's root. The expectations below count a process started with the
  // link as QV_PREFIX as belonging to A, so prefixes are told apart by the folder they reach, not
  // by the text.
  ASSERT_EQ(::symlink(a.root().c_str(), link.c_str()), 0);
  // The image lies in B's folder for every run. The expected results show that membership follows
  // QV_PREFIX, not where the image file is.
  const std::string image = b.path("QVBexmere.exe");
  std::filesystem::copy_file(utf16_to_utf8(child_exe()), image);
  // One QVBexmere.exe per prefix, one in A named through a link and relative to its folder,
  // and one of the real system (no prefix).
  struct started_in {
    const char* name;
    std::optional<std::string> prefix;  // nullopt: no QV_PREFIX
    std::string folder;                 // current folder
    process p;
  };
  // "a relative" gives only A's folder name as QV_PREFIX and starts in A's parent folder, and the
  // expectations treat it as A. "a by link" also carries a trailing '/'.
  std::vector<started_in> runs = {{"a", a.root(), "", {}},
                                  {"b", b.root(), "", {}},
                                  {"a by link", link + "/", "", {}},
                                  {"a relative",
                                   std::filesystem::path(a.root()).filename().string(),
                                   std::filesystem::path(a.root()).parent_path().string(),
                                   {}},
                                  {"real system", std::nullopt, "", {}}};
  for (auto& r : runs) {
    // QV_PREFIX is set only while each child is created, so the child's environment carries it;
    // the variable is restored at the end of each iteration.
    prefix_env env(r.prefix ? r.prefix->c_str() : nullptr);
    r.p = create_process(from_native_path(image), u"QVBexmere.exe sleep 60000", from_native_path(r.folder));
    ASSERT_TRUE(r.p.valid()) << r.name;
  }
  // Returns 0 for a name not in runs.
  auto pid = [&](const char* name) {
    for (auto& r : runs) {
      if (std::string(r.name) == name) return r.p.id();
    }
    return 0u;
  };
  // Wait until each child runs its own image (the spawn has become QVBexmere.exe).
  {
    // Only the real-system child, started last, is polled: up to 500 tries 10 ms apart, from the
    // no-prefix view, the only view that can see it.
    prefix_env env(nullptr);
    for (int i = 0; i < 500 && !contains(find_processes_by_image_name(u"QVBexmere.exe"), pid("real system"));
         ++i) {
      sleep_ms(10);
    }
  }
  struct row {
    const char* viewer;  // prefix root, or nullptr for the real system
    std::vector<const char*> sees, misses;
  };
  // Viewing through the link gives the same result as A's root. The no-prefix view sees only the
  // real-system child.
  const row rows[] = {
      {a.root().c_str(), {"a", "a by link", "a relative"}, {"b", "real system"}},
      {b.root().c_str(), {"b"}, {"a", "a by link", "a relative", "real system"}},
      {link.c_str(), {"a", "a by link", "a relative"}, {"b", "real system"}},
      {nullptr, {"real system"}, {"a", "b", "a by link", "a relative"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.viewer ? r.viewer : "no prefix");
    prefix_env env(r.viewer);
    // The lower-case name shows that matching ignores case in every prefix.
    const auto found = find_processes_by_image_name(u"qvbexmere.exe");
    std::vector<std::uint32_t> listed;
    for (const auto& e : process_snapshot()) listed.push_back(e.pid);
    for (const char* name : r.sees) {
      EXPECT_TRUE(contains(found, pid(name))) << name;
      EXPECT_TRUE(contains(listed, pid(name))) << name;
    }
    for (const char* name : r.misses) {
      EXPECT_FALSE(contains(found, pid(name))) << name;
      EXPECT_FALSE(contains(listed, pid(name))) << name;
    }
    EXPECT_TRUE(contains(listed, static_cast<std::uint32_t>(::getpid())));  // itself, always
  }
  // Ending by name from B ends B's alone; from A, A's three.
  const row ends[] = {{b.root().c_str(), {"b"}, {"a", "a by link", "a relative", "real system"}},
                      {a.root().c_str(), {"a", "a by link", "a relative"}, {"real system"}}};
  // B is ended first, so A's row no longer lists "b" among the survivors. The real-system child
  // must outlive both rounds.
  for (const auto& r : ends) {
    prefix_env env(r.viewer);
    // Code 5 becomes each ended child's exit code. One handle must come back for each process that
    // the prefix sees.
    auto ended = terminate_processes_by_image_name(u"QVBexmere.exe", 5);
    EXPECT_EQ(ended.size(), r.sees.size()) << r.viewer;
    for (auto& run : runs) {
      auto named = [&](const std::vector<const char*>& names) {
        return std::find_if(names.begin(), names.end(),
                            [&](const char* n) { return std::string(n) == run.name; }) != names.end();
      };
      if (named(r.sees)) {
        EXPECT_EQ(run.p.wait(10000), wait_result::object_0) << run.name;
        std::uint32_t code = 0;
        EXPECT_TRUE(run.p.exit_code(code));
        EXPECT_EQ(code, 5u) << run.name;
      } else if (named(r.misses)) {
        // A zero wait that times out means the process is still running.
        EXPECT_EQ(run.p.wait(0), wait_result::timeout) << run.name << " was ended from " << r.viewer;
      }
    }
  }
  // Ends whatever still runs, which is the real-system child, and waits for every child so none
  // outlives the test.
  for (auto& r : runs) {
    if (r.p.wait(0) == wait_result::timeout) r.p.terminate(0);
    r.p.wait(wait_infinite);
  }
}

// Ending by name leaves the caller and the id it is told to spare alone.
TEST(Processes, TerminateByNameSparesTheCallerAndTheGivenId) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(create_directory_tree(u"C:\\bin"), 0u);
  ASSERT_TRUE(copy_file(child_exe(), u"C:\\bin\\QVBexmereLiveUD.exe", false));
  // Two processes share one image. Only the second must be ended, because the first one's id is
  // passed as except_pid.
  process spared = create_process(u"C:\\bin\\QVBexmereLiveUD.exe", u"x sleep 60000", u"");
  process other = create_process(u"C:\\bin\\QVBexmereLiveUD.exe", u"x sleep 60000", u"");
  ASSERT_TRUE(spared.valid() && other.valid());
  // Polls up to 500 times, 10 ms apart, until both processes show up under the name, so the
  // snapshot taken inside terminate_processes_by_image_name sees both.
  for (int i = 0; i < 500 && find_processes_by_image_name(u"QVBexmereLiveUD.exe").size() < 2; ++i)
    sleep_ms(10);
  auto ended = terminate_processes_by_image_name(u"QVBexmereLiveUD.exe", 0, spared.id());
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id(), other.id());
  EXPECT_EQ(other.wait(10000), wait_result::object_0);
  EXPECT_EQ(spared.wait(0), wait_result::timeout);
  spared.terminate(0);
  spared.wait(wait_infinite);
  // Once the spared process has been ended and waited for, no process with that image remains, so
  // nothing is ended and no handles come back.
  EXPECT_TRUE(terminate_processes_by_image_name(u"QVBexmereLiveUD.exe", 0).empty());
}

TEST(Processes, OwnPathAndCommandLine) {
  std::u16string self = module_file_name();
  // The test binary's name has no ".exe". module_file_name returns the running program's native
  // absolute path.
  EXPECT_EQ(path_file_name(self), u"platform_process_test");
  EXPECT_TRUE(path_is_absolute(self));
  // This test program was not started by the layer, so its command line is its argv joined.
  std::u16string line = own_command_line();
  // Splitting the joined argv again must still put this program's path first.
  auto argv = command_line_to_argv(line);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(path_file_name(argv[0]), u"platform_process_test");
}

}  // namespace
}  // namespace platform
