// The interactive install driven in a pseudo-terminal: answers typed at the prompts.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sdk/programs/launch_record.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

// A program on the other side of a pseudo-terminal.
class terminal_session {
 public:
  terminal_session(const std::string& program, const std::string& prefix_root) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      // Here the setup leads the terminal's session, where a user's shell would: when it exits,
      // the kernel hangs up the terminal's foreground group, and with it a client the setup has
      // just started (it shares the group). Ignored hang-ups, which programs inherit, stand in
      // for the shell that keeps a user's terminal open.
      ::signal(SIGHUP, SIG_IGN);
      ::setenv("QV_PREFIX", prefix_root.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~terminal_session() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool started() const { return pid_ > 0; }
  // Reads until `text` has appeared in the output (true) or 60 s passed / the program ended.
  bool wait_for(const std::string& text) {
    for (int waited = 0; waited < 60000; waited += 100) {
      if (transcript_.find(text, seen_) != std::string::npos) {
        seen_ = transcript_.find(text, seen_) + text.size();
        return true;
      }
      if (!pump(100)) return false;
    }
    return false;
  }
  void type(const std::string& line) {
    std::string s = line + "\r";
    ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  int wait_exit() {
    // Drain the output so the program never blocks on a full terminal.
    for (int waited = 0; waited < 60000; waited += 100) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        if (WIFSIGNALED(status))
          transcript_ += "\n[ended by signal " + std::to_string(WTERMSIG(status)) + "]";
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      pump(100);
    }
    return -1;
  }
  const std::string& transcript() const { return transcript_; }

 private:
  // Reads what the program wrote within `ms`. False once the program is gone. A terminal whose
  // other side is not open yet (the child between fork and exec) reads as EIO: wait for it.
  bool pump(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      transcript_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    siginfo_t info{};
    if (n < 0 && errno == EIO &&
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0) {
      ::usleep(10000);
      return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string transcript_;
  std::size_t seen_ = 0;
};

TEST(InteractiveInstall, TypedFolderNoDesktopShortcutAndClientStarted) {
  qv_test::test_prefix prefix;
  const std::string folder = prefix.path("custom place/Bexmere");
  terminal_session session(qv_e2e::setups_dir() + "/QVBexmereSetup_demo.exe", prefix.root());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for("Press Enter to accept, or type another folder: ")) << session.transcript();
  session.type(folder);
  ASSERT_TRUE(session.wait_for("Create a desktop shortcut?")) << session.transcript();
  session.type("n");
  ASSERT_TRUE(session.wait_for("Start TovrinBexmere now?")) << session.transcript();
  session.type("y");
  EXPECT_EQ(session.wait_exit(), 0) << session.transcript();

  EXPECT_TRUE(fs::is_regular_file(folder + "/Program/QVBexmere.exe"));
  EXPECT_FALSE(fs::exists(qv_e2e::default_install_dir(prefix) + "/Program"));
  // No desktop shortcut was made.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(prefix.path("drive_c"), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    EXPECT_NE(it->path().filename(), "TovrinBexmere.lnk") << it->path();
  }
  // The client was started from the installed Program folder with -startfrom:install. The setup
  // does not wait for it, so its own record of the start may come a little later.
  bool started = false;
  for (int tries = 0; !started && tries < 200; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& l : sdk_programs::read_launches()) {
      if (l.program != "QVBexmere.exe") continue;
      started = true;
      EXPECT_EQ(l.command_line, "-startfrom:install");
      EXPECT_EQ(fs::canonical(l.current_folder, ec), fs::canonical(folder + "/Program", ec));
    }
  }
  EXPECT_TRUE(started) << session.transcript();
}

}  // namespace
