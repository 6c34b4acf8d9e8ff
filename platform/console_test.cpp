// The folder question on a real terminal (a pseudo-terminal stands in for the user's).
#include "platform/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_prefix.h"

namespace {

// Standard input and output on a pseudo-terminal while the object lives; `typed` is what the
// user types, `shown()` what the terminal showed.
class fake_terminal {
 public:
  explicit fake_terminal(const std::string& typed) {
    // openpty gives a master end that the test drives and a slave end that becomes standard input
    // and output.
    ok_ = ::openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0;
    if (!ok_) return;
    // The real descriptors are saved with dup so that restore() can put them back.
    saved_in_ = ::dup(STDIN_FILENO);
    saved_out_ = ::dup(STDOUT_FILENO);
    ::dup2(slave_, STDIN_FILENO);
    ::dup2(slave_, STDOUT_FILENO);
    // The typed text goes to the master before the code under test runs, so it waits in the
    // terminal's input queue as if typed ahead.
    ok_ = ::write(master_, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
  }
  ~fake_terminal() {
    restore();
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return ok_; }
  void restore() {
    // saved_in_ is set to -1 after the first call, so the destructor's call after an explicit
    // restore() does nothing.
    if (saved_in_ < 0) return;
    ::dup2(saved_in_, STDIN_FILENO);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::close(saved_in_);
    ::close(saved_out_);
    saved_in_ = saved_out_ = -1;
    ::close(slave_);
  }
  // Everything the terminal showed so far (output and the echo of what was typed).
  std::string shown() {
    std::string out;
    char buf[4096];
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(master_, &set);
      timeval tv{0, 100000};
      // Reading stops once the master has had nothing for 100 ms, or on a read error or end.
      if (::select(master_ + 1, &set, nullptr, nullptr, &tv) <= 0) break;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  bool ok_ = false;
  int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
};

TEST(FolderQuestion, AsksOnTheTerminalWithTheStartFolderAsDefault) {
  qv_test::test_prefix prefix;
  struct row {
    const char* name;
    const char* typed;
    const char16_t* start;
    const char16_t* expected;  // null: cancelled
  } rows[] = {
      {"enter takes the default", "\n", u"C:\\Games\\", u"C:\\Games\\"},
      {"typed folder", "  D:\\Elsewhere \n", u"C:\\Games\\", u"D:\\Elsewhere"},
      {"relative, then full", "sub\\dir\nE:\\Full\n", u"C:\\Games\\", u"E:\\Full"},
      {"no default: empty asks again", "\nF:\\\n", u"", u"F:\\"},
      {"end of input cancels", "\x04", u"C:\\Games\\", nullptr},
  };
  // The rows check three rules: spaces around a typed folder are trimmed, a relative answer asks
  // again, and with no start folder an empty answer asks again.
  for (const row& r : rows) {
    std::optional<std::u16string> answer;
    std::string shown;
    {
      fake_terminal term(r.typed);
      ASSERT_TRUE(term.ok()) << "no pseudo-terminal";
      answer = platform::browse_for_folder(u"Choose the install folder", r.start);
      // Restored before shown() and the assertions, so their output goes to the real standard
      // streams and not to the pseudo-terminal.
      term.restore();
      shown = term.shown();
    }
    if (r.expected) {
      ASSERT_TRUE(answer.has_value()) << r.name << ": " << shown;
      EXPECT_EQ(*answer, r.expected) << r.name;
    } else {
      EXPECT_FALSE(answer.has_value()) << r.name;
    }
    EXPECT_NE(shown.find("Choose the install folder"), std::string::npos) << r.name << ": " << shown;
    // The default is offered as "Folder [start]" only when there is a start folder; every row that
    // has one uses C:\Games\.
    if (*r.start) {
      EXPECT_NE(shown.find("Folder [C:\\Games\\]"), std::string::npos) << r.name << ": " << shown;
    }
  }
}

TEST(FolderQuestion, WithoutATerminalTheAnswerIsCancelled) {
  qv_test::test_prefix prefix;
  // ctest gives no terminal; make sure of it for standard input.
  const int saved = ::dup(STDIN_FILENO);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The pipe holds a full path that would be accepted if read. The answer must still be cancelled
  // because standard input is no terminal.
  ASSERT_EQ(::write(pipe_fds[1], "C:\\Typed\n", 9), 9);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  const auto answer = platform::browse_for_folder(u"t", u"C:\\");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_FALSE(answer.has_value());
}

}  // namespace
