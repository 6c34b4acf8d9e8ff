#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/path.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/thread.h"

extern char** environ;

namespace platform {

struct process::state {
  std::uint32_t pid = 0;
  int pidfd = -1;
  bool child = false;
  std::mutex lock;
  bool ended = false;
  std::uint32_t code = 0;
  bool terminated = false;
  std::uint32_t terminate_code = 0;
  ~state() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

process make_process_handle(std::shared_ptr<process::state> s) {
  process p;
  p.state_ = std::move(s);
  return p;
}

namespace {

constexpr const char* command_line_variable = "QV_COMMAND_LINE";

// One state per process id, so every handle of a child sees the status that the first waiter
// reaped.
std::mutex g_states_lock;
std::map<std::uint32_t, std::weak_ptr<process::state>>& states() {
  static auto* m = new std::map<std::uint32_t, std::weak_ptr<process::state>>;
  return *m;
}

std::shared_ptr<process::state> state_for(std::uint32_t pid, bool child) {
  std::lock_guard<std::mutex> g(g_states_lock);
  auto& m = states();
  for (auto it = m.begin(); it != m.end();) {
    it = it->second.expired() ? m.erase(it) : std::next(it);
  }
  if (auto it = m.find(pid); it != m.end()) {
    if (auto s = it->second.lock()) return s;
  }
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto s = std::make_shared<process::state>();
  s->pid = pid;
  s->pidfd = fd;
  s->child = child;
  m[pid] = s;
  return s;
}

std::uint32_t code_of_status(int status, const process::state& s) {
  if (s.terminated) return s.terminate_code;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGSEGV || sig == SIGBUS) return 0xC0000005u;
    if (sig == SIGABRT) return 3;
    return 1;
  }
  return 0;
}

// Records the end of the process once its pidfd is readable. Caller holds s.lock.
// Called once the process's pidfd has reported its end. The pidfd can report it a moment
// before the child can be reaped (a many-threaded child is still being taken down), so the reap
// waits for it rather than reporting a process that has ended as still running.
void collect(process::state& s) {
  if (s.ended) return;
  if (s.child) {
    int status = 0;
    const pid_t r = posix::retry_eintr([&] { return ::waitpid(static_cast<pid_t>(s.pid), &status, 0); });
    s.code = r > 0 ? code_of_status(status, s) : (s.terminated ? s.terminate_code : 0);
  } else {
    s.code = s.terminated ? s.terminate_code : 0;
  }
  s.ended = true;
}

bool has_ended(process::state& s) {
  pollfd p{s.pidfd, POLLIN, 0};
  return posix::retry_eintr([&] { return ::poll(&p, 1, 0); }) > 0;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::vector<std::string> self_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t j = all.find('\0', i);
    if (j == std::string::npos) j = all.size();
    out.push_back(all.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool executable_file(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The native path of a program named in a command line, or "" when none is found.
std::string resolve_program(std::u16string_view name) {
  if (name.empty()) return {};
  std::u16string n(name);
  const bool has_ext = !path_extension(n).empty();
  std::vector<std::u16string> candidates = {n};
  if (!has_ext) candidates.push_back(n + u".exe");
  const bool bare = n.find_first_of(u"\\/") == std::u16string::npos && !(n.size() >= 2 && n[1] == u':');
  std::vector<std::u16string> folders;
  if (bare) {
    folders.push_back(path_folder(module_file_name()));
    folders.push_back(u".");
    folders.push_back(special_folder(csidl::system));
    folders.push_back(special_folder(csidl::windows));
    if (const char* path = std::getenv("PATH")) {
      std::stringstream ss(path);
      std::string part;
      while (std::getline(ss, part, ':')) {
        if (!part.empty()) folders.push_back(utf8_to_utf16(part));
      }
    }
  } else {
    folders.push_back(u"");
  }
  for (const auto& folder : folders) {
    for (const auto& c : candidates) {
      std::string native = to_native_path(folder.empty() ? c : path_join_unlimited(folder, c));
      if (executable_file(native)) return native;
    }
  }
  return {};
}

// The program of a command line without an application name, as CreateProcess finds it.
std::string program_of_command_line(std::u16string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  if (line.empty()) return {};
  if (line.front() == u'"') {
    auto end = line.find(u'"', 1);
    return resolve_program(
        line.substr(1, end == std::u16string_view::npos ? std::u16string_view::npos : end - 1));
  }
  // Unquoted: try up to each blank in turn, then the whole line.
  std::size_t pos = 0;
  for (;;) {
    std::size_t blank = line.find_first_of(u" \t", pos);
    std::u16string_view candidate = line.substr(0, blank);
    std::string found = resolve_program(candidate);
    if (!found.empty() || blank == std::u16string_view::npos) return found;
    pos = blank + 1;
  }
}

std::vector<std::string> child_environment(const std::u16string& command_line) {
  std::vector<std::string> env;
  const std::string prefix = std::string(command_line_variable) + "=";
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + utf16_to_utf8(command_line));
  return env;
}

std::string image_of(const std::string& proc_dir) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink((proc_dir + "/exe").c_str(), buf, sizeof buf - 1);
  std::string path;
  if (n > 0) {
    path.assign(buf, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
  } else {
    std::ifstream in(proc_dir + "/cmdline", std::ios::binary);
    std::getline(in, path, '\0');
  }
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// State letter and parent id from /proc/<pid>/stat.
bool stat_of(const std::string& proc_dir, char& state, std::uint32_t& ppid) {
  std::ifstream in(proc_dir + "/stat");
  std::string all;
  std::getline(in, all);
  auto close = all.rfind(')');
  if (close == std::string::npos || close + 2 >= all.size()) return false;
  std::istringstream rest(all.substr(close + 2));
  long parent = 0;
  rest >> state >> parent;
  ppid = static_cast<std::uint32_t>(parent);
  return static_cast<bool>(rest);
}

// --- prefixes --------------------------------------------------------------------------------------
// A process belongs to the prefix its QV_PREFIX named when it was started, as the kernel keeps it
// in /proc/<pid>/environ: nothing to register or clean up, it goes away with the process (also
// after kill -9), and it holds for programs that do not use this layer at all. Prefixes are
// compared by the folder they name (device and inode), so a relative name, a trailing slash or
// a link to the same folder is the same prefix; a folder that cannot be looked at is compared by
// its normalised text. No QV_PREFIX (or an empty one) is the real system.
struct prefix_identity {
  bool none = true;
  bool have_inode = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string text;
  bool operator==(const prefix_identity& o) const {
    if (none || o.none) return none == o.none;
    if (have_inode && o.have_inode) return dev == o.dev && ino == o.ino;
    return text == o.text;
  }
};

// `value` as QV_PREFIX gave it; `cwd` the folder a relative value is taken from.
prefix_identity identity_of(const std::string& value, const std::string& cwd) {
  prefix_identity id;
  if (value.empty()) return id;
  id.none = false;
  std::string full = value.front() == '/' ? value : cwd + "/" + value;
  struct stat st;
  if (::stat(full.c_str(), &st) == 0) {
    id.have_inode = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  std::string text = std::filesystem::path(value).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  id.text = value.front() == '/' ? text : cwd + "/" + text;
  return id;
}

prefix_identity current_prefix() {
  const char* v = std::getenv("QV_PREFIX");
  return identity_of(v ? v : "", "/proc/self/cwd");
}

// The start-up QV_PREFIX of a process; false when its environment cannot be read (another
// user's process, or one that is gone).
bool prefix_of(const std::string& proc_dir, std::string& out) {
  std::string all;
  // A process that is just starting (its parent already runs on) reads as empty until the kernel
  // has laid out its new environment; a process without any environment costs a few looks.
  for (int look = 0; look < 20 && all.empty(); ++look) {
    if (look) sleep_ms(1);
    std::ifstream in(proc_dir + "/environ", std::ios::binary);
    if (!in) return false;
    all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
  }
  out.clear();
  static const std::string key = "QV_PREFIX=";
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t j = all.find('\0', i);
    if (j == std::string::npos) j = all.size();
    if (all.compare(i, key.size(), key) == 0) out = all.substr(i + key.size(), j - i - key.size());
    i = j + 1;
  }
  return true;
}

bool in_prefix(std::uint32_t pid, const std::string& proc_dir, const prefix_identity& current) {
  if (pid == static_cast<std::uint32_t>(::getpid())) return true;
  std::string value;
  // A process whose environment we may not read is none of ours: it belongs to the real system.
  if (!prefix_of(proc_dir, value)) return current.none;
  return identity_of(value, proc_dir + "/cwd") == current;
}

// Running processes of the current prefix whose image passes `wanted`.
template <typename Wanted>
std::vector<process_entry> snapshot_where(Wanted wanted) {
  std::vector<process_entry> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  const prefix_identity current = current_prefix();
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    char state = 0;
    std::uint32_t ppid = 0;
    if (!stat_of(dir, state, ppid) || state == 'Z' || state == 'X') continue;
    std::string image = image_of(dir);
    if (image.empty()) continue;  // kernel threads have no image
    std::u16string wide = utf8_to_utf16(image);
    if (!wanted(wide) || !in_prefix(static_cast<std::uint32_t>(pid), dir, current)) continue;
    out.push_back({static_cast<std::uint32_t>(pid), ppid, std::move(wide)});
  }
  ::closedir(d);
  return out;
}

}  // namespace

// --- command lines ---------------------------------------------------------------------------------
std::vector<std::u16string> command_line_to_argv(std::u16string_view s) {
  std::vector<std::u16string> argv;
  if (s.empty()) {
    argv.push_back(module_file_name());
    return argv;
  }
  std::size_t i = 0;
  std::u16string arg;
  if (s[0] == u'"') {
    ++i;
    while (i < s.size() && s[i] != u'"') arg.push_back(s[i++]);
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && !is_blank(s[i])) arg.push_back(s[i++]);
  }
  argv.push_back(std::move(arg));
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i >= s.size()) return argv;

  arg.clear();
  bool in_arg = false;
  int quotes = 0;           // quote state: 1 inside quotes
  std::size_t slashes = 0;  // backslashes just before the current character
  while (i < s.size()) {
    char16_t c = s[i];
    if (is_blank(c) && quotes == 0) {
      if (in_arg) argv.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
      slashes = 0;
      while (i < s.size() && is_blank(s[i])) ++i;
      continue;
    }
    in_arg = true;
    if (c == u'\\') {
      arg.push_back(c);
      ++slashes;
      ++i;
    } else if (c == u'"') {
      if (slashes % 2 == 0) {
        // 2n backslashes and a quote: n backslashes, and the quote opens or closes.
        arg.resize(arg.size() - slashes / 2);
        ++quotes;
      } else {
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        arg.resize(arg.size() - slashes / 2 - 1);
        arg.push_back(u'"');
      }
      ++i;
      slashes = 0;
      // Runs of quotes: every third one is literal.
      while (i < s.size() && s[i] == u'"') {
        if (++quotes == 3) {
          arg.push_back(u'"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    } else {
      arg.push_back(c);
      slashes = 0;
      ++i;
    }
  }
  if (in_arg) argv.push_back(std::move(arg));
  return argv;
}

std::u16string quote_argument(std::u16string_view a) {
  if (!a.empty() && a.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) return std::u16string(a);
  std::u16string out = u"\"";
  std::size_t slashes = 0;
  for (char16_t c : a) {
    if (c == u'\\') {
      ++slashes;
      out.push_back(c);
      continue;
    }
    if (c == u'"') {
      out.append(slashes + 1, u'\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes, u'\\');
  out.push_back(u'"');
  return out;
}

std::u16string argv_to_command_line(const std::vector<std::u16string>& argv) {
  std::u16string out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) out.push_back(u' ');
    if (i == 0) {
      const bool wrap = argv[0].empty() || argv[0].find_first_of(u" \t") != std::u16string::npos;
      out += wrap ? u"\"" + argv[0] + u"\"" : argv[0];
    } else {
      out += quote_argument(argv[i]);
    }
  }
  return out;
}

// --- handles ---------------------------------------------------------------------------------------
std::uint32_t process::id() const { return state_ ? state_->pid : 0; }

std::uint32_t process::wait(std::uint32_t timeout_ms) const {
  if (!state_) {
    set_last_error(win_error::invalid_handle);
    return wait_result::failed;
  }
  std::uint64_t deadline = timeout_ms == wait_infinite ? 0 : tick_count64() + timeout_ms;
  for (;;) {
    int left = -1;
    if (timeout_ms != wait_infinite) {
      std::uint64_t now = tick_count64();
      left = now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
    }
    pollfd p{state_->pidfd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;  // not retry_eintr: the time left is measured again
    if (r < 0) {
      set_last_error_from_errno(errno);
      return wait_result::failed;
    }
    if (r == 0) return wait_result::timeout;
    std::lock_guard<std::mutex> g(state_->lock);
    collect(*state_);
    return wait_result::object_0;
  }
}

bool process::exit_code(std::uint32_t& out) const {
  if (!state_) {
    set_last_error(win_error::invalid_handle);
    return false;
  }
  std::lock_guard<std::mutex> g(state_->lock);
  if (!state_->ended && has_ended(*state_)) collect(*state_);
  out = state_->ended ? state_->code : still_active;
  return true;
}

namespace {

// Ending another process with a given exit code, as the system this layer stands in for does: a
// plain SIGKILL would leave "killed by a signal" as the status, and whoever waits for the process
// would read 1, not the code. Our programs answer this signal by exiting with the code it
// carries; anything else still goes with SIGKILL.
const int terminate_request_signal = SIGRTMIN + 4;

void on_terminate_request(int, siginfo_t* info, void*) {
  ::_exit(static_cast<int>(static_cast<unsigned>(info->si_value.sival_int) & 0xFF));
}

const bool terminate_request_handled = [] {
  struct sigaction action {};
  action.sa_sigaction = &on_terminate_request;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return ::sigaction(terminate_request_signal, &action, nullptr) == 0;
}();

bool send_terminate_request(int pidfd, std::uint32_t code) {
  siginfo_t info{};
  info.si_signo = terminate_request_signal;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_int = static_cast<int>(code);
  return ::syscall(SYS_pidfd_send_signal, pidfd, terminate_request_signal, &info, 0) == 0;
}

bool ends_within(int pidfd, int timeout_ms) {
  pollfd p{pidfd, POLLIN, 0};
  return posix::retry_eintr([&] { return ::poll(&p, 1, timeout_ms); }) > 0;
}

}  // namespace

bool process::terminate(std::uint32_t code) {
  if (!state_) {
    set_last_error(win_error::invalid_handle);
    return false;
  }
  std::lock_guard<std::mutex> g(state_->lock);
  if (state_->ended || has_ended(*state_)) {
    set_last_error(win_error::access_denied);  // what terminating an ended process gives
    return false;
  }
  state_->terminated = true;
  state_->terminate_code = code;
  (void)terminate_request_handled;
  if (send_terminate_request(state_->pidfd, code) && ends_within(state_->pidfd, 200)) return true;
  if (::syscall(SYS_pidfd_send_signal, state_->pidfd, SIGKILL, nullptr, 0) != 0) {
    state_->terminated = false;
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

// --- starting ----------------------------------------------------------------------------------------
process create_process(std::u16string_view application, std::u16string_view command_line,
                       std::u16string_view current_folder) {
  std::string program =
      application.empty() ? program_of_command_line(command_line) : resolve_program(application);
  if (program.empty()) {
    set_last_error(win_error::file_not_found);
    return {};
  }
  std::string folder;
  if (!current_folder.empty()) {
    folder = to_native_path(current_folder);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      set_last_error(win_error::directory);
      return {};
    }
  }
  // Windows starts any readable program file; one written without execute permission (a
  // downloaded setup) gets the execute bits that match its read bits first.
  struct stat program_st;
  if (::stat(program.c_str(), &program_st) == 0 && (program_st.st_mode & 0111) == 0) {
    mode_t mode = program_st.st_mode & 07777;
    mode |= 0100 | ((mode & 0040) ? 0010 : 0) | ((mode & 0004) ? 0001 : 0);
    ::chmod(program.c_str(), mode);
  }
  std::u16string line(command_line);
  if (line.empty()) line = quote_argument(application);
  std::vector<std::string> args;
  for (const auto& a : command_line_to_argv(line)) args.push_back(utf16_to_utf8(a));
  std::vector<std::string> env = child_environment(line);
  std::vector<char*> argv_ptrs, env_ptrs;
  for (auto& a : args) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    set_last_error(rc == ENOENT ? win_error::file_not_found : win_error_from_errno(rc));
    return {};
  }
  auto s = state_for(static_cast<std::uint32_t>(pid), true);
  if (!s) {
    // No handle can be made: do not leave a child nobody can wait for.
    int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    set_last_error_from_errno(err);
    return {};
  }
  set_last_error(0);
  return make_process_handle(std::move(s));
}

process open_process(std::uint32_t pid) {
  if (pid == 0) {
    set_last_error(win_error::invalid_parameter);
    return {};
  }
  // A zombie child of ours still counts: its status has yet to be read.
  auto s = state_for(pid, false);
  if (!s) {
    set_last_error(win_error::invalid_parameter);
    return {};
  }
  {
    std::lock_guard<std::mutex> g(s->lock);
    if (!s->child) {
      // Our own child when its parent is us.
      char st = 0;
      std::uint32_t ppid = 0;
      if (stat_of("/proc/" + std::to_string(pid), st, ppid) &&
          ppid == static_cast<std::uint32_t>(::getpid())) {
        s->child = true;
      }
    }
  }
  set_last_error(0);
  return make_process_handle(std::move(s));
}

// --- enumeration -------------------------------------------------------------------------------------
std::vector<process_entry> process_snapshot() {
  return snapshot_where([](const std::u16string&) { return true; });
}

std::vector<std::uint32_t> find_processes_by_image_name(std::u16string_view image_name) {
  std::vector<std::uint32_t> out;
  for (const auto& p :
       snapshot_where([&](const std::u16string& image) { return ascii_iequals(image, image_name); })) {
    out.push_back(p.pid);
  }
  return out;
}

std::vector<process> terminate_processes_by_image_name(std::u16string_view image_name, std::uint32_t code,
                                                       std::uint32_t except_pid) {
  std::vector<process> ended;
  for (std::uint32_t pid : find_processes_by_image_name(image_name)) {
    if (pid == except_pid || pid == static_cast<std::uint32_t>(::getpid())) continue;
    process p = open_process(pid);
    if (!p.valid()) continue;
    // The id is pinned now; look again, so that an id taken over by another program (or a
    // process of another prefix) since the snapshot is never hit. Still running after the
    // look means the look saw this very process.
    const std::string dir = "/proc/" + std::to_string(pid);
    if (!ascii_iequals(utf8_to_utf16(image_of(dir)), image_name) || !in_prefix(pid, dir, current_prefix()))
      continue;
    std::uint32_t now = 0;
    if (!p.exit_code(now) || now != still_active) continue;
    if (p.terminate(code)) ended.push_back(p);
  }
  return ended;
}

// --- the running program -----------------------------------------------------------------------------
std::u16string module_file_name() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    set_last_error_from_errno(errno);
    return {};
  }
  return from_native_path(std::string(buf, static_cast<std::size_t>(n)));
}

std::u16string own_command_line() {
  std::vector<std::u16string> argv;
  for (const auto& a : self_argv()) argv.push_back(utf8_to_utf16(a));
  if (const char* given = std::getenv(command_line_variable)) {
    std::u16string line = utf8_to_utf16(given);
    if (!line.empty() && command_line_to_argv(line) == argv) return line;
  }
  return argv_to_command_line(argv);
}

void terminate_current_process(std::uint32_t code) { ::_exit(static_cast<int>(code & 0xFF)); }

bool limit_own_address_space(std::uint64_t bytes) {
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace platform
