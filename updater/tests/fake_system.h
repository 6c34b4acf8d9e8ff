// A recording stand-in for the operating system as the updater sees it. Files are real (in the
// test's prefix); versions, processes, mutexes, windows and the firewall are recorded here, and
// ending the process throws process_ended so that a test can see where the run stopped.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"
#include "updater/system.h"

namespace qv::updater::testing {

// exit_process throws this with the exit code, so a test sees the run stop where the real process
// would end and can expect it with EXPECT_THROW.
struct process_ended {
  int exit_code;
};

// Maps a Windows-style path to its native form in the test's prefix. Every file call and the
// versions map go through it, so their keys agree.
inline std::string n(std::u16string_view p) { return platform::to_native_path(p); }
inline std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

class fake_file : public output_file {
 public:
  // Opens the file for binary writing and truncates any existing content. ok() is false when the
  // open failed, and create_file then returns null.
  explicit fake_file(const std::string& native) : out_(native, std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }
  bool write(const void* data, std::size_t size) override {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Returns the stream's state, so once a write fails every later one also reports failure.
    return static_cast<bool>(out_);
  }
  void close() override { out_.close(); }

 private:
  std::ofstream out_;
};

// A test sets the first group of fields before a run, and the run fills the second group. Tests
// copy the class so that each row of a table starts from the same state.
class fake_system : public updater_system {
 public:
  // Settings.
  std::u16string temp = u"C:\\users\\u\\Temp\\";
  bool temp_fails = false;
  std::map<std::string, std::u16string> versions;  // native path → version text
  std::u16string exe_path = u"C:\\Bex\\Program\\QVBexmereLiveUD.exe";
  std::uint32_t pid = 4321;
  std::u16string channel = u"Public";
  std::string peer_id = "0123456789ABCDEQ";
  bool shell_execute_succeeds = true;
  bool wait_succeeds = true;
  std::set<std::u16string> existing_mutexes;
  // Matched on the file name alone, in any folder, and returned before the source is checked.
  std::map<std::u16string, std::uint32_t> copy_errors;  // file name → forced error
  std::map<std::u16string, std::u16string> settings;    // section + "/" + key → value
  bool settings_fail = false;
  std::optional<std::uint32_t> installer_exit_code = 0;  // what every started process ends with
  // Runs when a program is started with a handle: a test's stand-in for what the program does.
  std::function<void(fake_system& self, std::u16string_view file)> on_execute;

  // Records.
  struct started {
    std::u16string application, command_line;
  };
  std::vector<started> created;
  struct executed {
    std::u16string file, parameters;
    bool want_handle;
  };
  std::vector<executed> shell;
  std::vector<process_handle> waited, closed;
  std::vector<std::u16string> copied;  // file names copied
  std::vector<std::u16string> mutexes;
  std::vector<std::pair<std::u16string, std::u16string>> closed_windows;
  std::vector<std::uint32_t> watched_pids;
  std::vector<std::pair<std::u16string, std::u16string>> firewall;
  int terminate_others = 0;
  int execution_state_calls = 0;
  int firewall_releases = 0;
  // Holds "create_process", "shell_execute", "wait" and "exit" in the order of the calls.
  std::vector<std::string> log;  // order of notable calls

  bool file_exists(std::u16string_view p) override { return std::filesystem::is_regular_file(n(p)); }
  bool delete_file(std::u16string_view p) override {
    std::error_code ec;
    return std::filesystem::remove(n(p), ec);
  }
  // Refuses a target that already exists, where std::filesystem::rename could replace it. A failed
  // rename also returns false.
  bool move_file(std::u16string_view s, std::u16string_view t) override {
    if (std::filesystem::exists(n(t))) return false;
    std::error_code ec;
    std::filesystem::rename(n(s), n(t), ec);
    return !ec;
  }
  // Returns error numbers: a forced one first, then 2 for a missing source, 3 for a missing target
  // folder, 5 for any other copy error and 0 on success. Only a successful copy is recorded, so
  // copied never lists a failed file.
  std::uint32_t copy_file(std::u16string_view s, std::u16string_view t) override {
    std::u16string name = platform::path_file_name(s);
    if (auto it = copy_errors.find(name); it != copy_errors.end()) return it->second;
    if (!std::filesystem::is_regular_file(n(s))) return 2;  // file not found
    if (!std::filesystem::is_directory(std::filesystem::path(n(t)).parent_path()))
      return 3;  // path not found
    std::error_code ec;
    std::filesystem::copy_file(n(s), n(t), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return 5;
    copied.push_back(name);
    return 0;
  }
  // One level, like CreateDirectoryW: false when it exists or its parent does not.
  bool create_directory(std::u16string_view p) override {
    std::error_code ec;
    return std::filesystem::create_directory(n(p), ec);
  }
  std::unique_ptr<output_file> create_file(std::u16string_view p) override {
    auto f = std::make_unique<fake_file>(n(p));
    if (!f->ok()) return nullptr;
    return f;
  }
  std::optional<std::string> read_small_file(std::u16string_view p) override {
    std::ifstream in(n(p), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool write_small_file(std::u16string_view p, std::string_view content) override {
    std::ofstream out(n(p), std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
  }
  std::optional<std::u16string> read_setting(std::u16string_view section, std::u16string_view key) override {
    // Settings are keyed "section/key", e.g. "Prod/Package" for the package record.
    auto it = settings.find(std::u16string(section) + u"/" + std::u16string(key));
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
  bool write_setting(std::u16string_view section, std::u16string_view key,
                     std::optional<std::u16string_view> value) override {
    // When settings_fail is set, nothing is stored or erased.
    if (settings_fail) return false;
    const std::u16string k = std::u16string(section) + u"/" + std::u16string(key);
    if (value) {
      settings[k] = std::u16string(*value);
    } else {
      settings.erase(k);
    }
    return true;
  }
  // The temporary folder exists, as on any machine (in the test's prefix).
  std::optional<std::u16string> temp_path() override {
    if (temp_fails) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(n(temp), ec);
    return temp;
  }
  std::u16string file_version(std::u16string_view p) override {
    auto it = versions.find(n(p));
    // Empty when there is no entry or the file is gone, so deleting a file also takes away its
    // version.
    if (it == versions.end() || !file_exists(p)) return {};
    return it->second;
  }
  std::u16string module_file_name() override { return exe_path; }
  std::uint32_t current_process_id() override { return pid; }
  std::u16string install_channel() override { return channel; }
  std::string statistics_peer_id() override { return peer_id; }
  bool create_process(std::u16string_view a, std::u16string_view c) override {
    created.push_back({std::u16string(a), std::u16string(c)});
    log.push_back("create_process");
    return true;
  }
  process_handle shell_execute(std::u16string_view f, std::u16string_view p, bool want) override {
    shell.push_back({std::u16string(f), std::u16string(p), want});
    log.push_back("shell_execute");
    // The call is recorded even when it fails. A failure returns the null handle 0 and skips
    // on_execute.
    if (!shell_execute_succeeds) return 0;
    // on_execute runs before the handle is returned, so the started program's effects are in place
    // when the caller waits on it.
    if (want && on_execute) on_execute(*this, f);
    // Handles are 100 plus the number of calls so far, e.g. 101 for the first, so each one is
    // distinct and non-zero. Without want the result is 0 even on success.
    return want ? 100 + shell.size() : 0;
  }
  bool wait_process(process_handle h) override {
    waited.push_back(h);
    log.push_back("wait");
    return wait_succeeds;
  }
  std::optional<std::uint32_t> exit_code(process_handle) override { return installer_exit_code; }
  void close_process(process_handle h) override { closed.push_back(h); }
  void terminate_other_updaters() override { ++terminate_others; }
  void end_when_process_ends(std::uint32_t p) override { watched_pids.push_back(p); }
  bool create_single_instance_mutex(std::u16string_view name) override {
    mutexes.emplace_back(name);
    // Every attempt is recorded. The result is true only the first time a name is inserted, so a
    // name preset in existing_mutexes, or taken earlier in the run, acts as held by another
    // instance.
    return existing_mutexes.insert(std::u16string(name)).second;
  }
  void close_window(std::u16string_view c, std::u16string_view t) override {
    closed_windows.emplace_back(c, t);
  }
  void execution_state_continuous() override { ++execution_state_calls; }
  void firewall_authorize(std::u16string_view p, std::u16string_view name) override {
    firewall.emplace_back(p, name);
  }
  void firewall_release() override { ++firewall_releases; }
  void exit_process(int code) override {
    log.push_back("exit");
    // The log entry comes before the throw, so tests can see it. No code after an exit_process
    // call runs.
    throw process_ended{code};
  }
};

}  // namespace qv::updater::testing
