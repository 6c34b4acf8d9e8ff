// Processes as the product's Windows code uses them: start one with a Windows command line and
// a current folder, wait with a time-out, read the exit code, terminate, find running processes
// by image name, open one by id, and the running program's own path and command line.
//
// Programs are started with posix_spawn, never through a shell. The child's argv is the command
// line split by the Windows rules (command_line_to_argv); the command line itself travels in the
// environment variable QV_COMMAND_LINE, so own_command_line() in a child of this layer gives
// back exactly the text its parent passed (it is believed only while it still splits into the
// child's argv, so a stale value inherited further down is ignored).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// CommandLineToArgvW. argv[0] ends at the first blank unless quoted (no escapes in it); the
// other arguments follow the backslash and double-quote rules. An empty line gives the
// running program's path alone.
std::vector<std::u16string> command_line_to_argv(std::u16string_view command_line);
// The quoting that command_line_to_argv undoes: an argument with blanks, tabs or quotes (or an
// empty one) is put in double quotes, with backslashes doubled where they precede a quote.
std::u16string quote_argument(std::u16string_view argument);
// argv joined by blanks, each argument quoted as needed (argv[0] only wrapped in quotes).
std::u16string argv_to_command_line(const std::vector<std::u16string>& argv);

namespace wait_result {
inline constexpr std::uint32_t object_0 = 0;
inline constexpr std::uint32_t timeout = 258;
inline constexpr std::uint32_t failed = 0xFFFFFFFFu;
}  // namespace wait_result
inline constexpr std::uint32_t still_active = 259;
inline constexpr std::uint32_t wait_infinite = 0xFFFFFFFFu;

// A process handle. Copies share the process; the last one going away closes it (the process
// runs on). An empty handle (valid() false) is safe to use: every call fails with 6.
class process {
 public:
  process() = default;
  bool valid() const { return state_ != nullptr; }
  std::uint32_t id() const;
  // WaitForSingleObject: wait_result::object_0 once the process has ended, timeout after
  // timeout_ms (wait_infinite waits for ever), failed for an empty handle.
  std::uint32_t wait(std::uint32_t timeout_ms) const;
  // GetExitCodeProcess: still_active while it runs; the code given to terminate() when it was
  // ended that way; 0xC0000005 after a memory fault, 3 after an abort. A process that is not
  // our child gives 0 once it has ended, unless we terminated it.
  bool exit_code(std::uint32_t& out) const;
  // TerminateProcess: ends it at once; its exit code becomes `code`.
  bool terminate(std::uint32_t code);
  void close() { state_.reset(); }

  struct state;

 private:
  friend process make_process_handle(std::shared_ptr<state>);
  std::shared_ptr<state> state_;
};

// CreateProcessW without handle inheritance. `application` may be empty: the program is then
// the command line's first token; unquoted, a token with blanks is tried piece by piece as
// Windows does ("C:\Program Files\a.exe x" tries "C:\Program", then "C:\Program Files\a.exe").
// A bare file name is searched in the running program's folder, the current folder, the
// system folder, the Windows folder and PATH; ".exe" is added when the name has no extension.
// `current_folder` empty keeps ours. Like Windows, a program file without execute permission is
// started all the same: it first gets the execute bits that match its read bits. On failure: an
// empty handle and the last error (2 program not found, 267 current folder missing, 5 no
// access, 193 not a program).
process create_process(std::u16string_view application, std::u16string_view command_line,
                       std::u16string_view current_folder);

// OpenProcess: a handle to a running process, or an empty one (87 when there is none).
process open_process(std::uint32_t pid);

struct process_entry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::u16string exe_file;  // the file name of the executable, e.g. "QVBexmere.exe"
};
// Like a Wine prefix with its own server, the enumerations below see only the processes of the
// current prefix: those whose environment named the same QV_PREFIX folder when they started
// (without QV_PREFIX: those started without one, the real system, which never sees a prefix's
// processes). The running process always belongs to its current prefix. open_process() is not
// scoped: an id someone handed over explicitly (the client's -Pid:) is opened as it is.
//
// CreateToolhelp32Snapshot + Process32First/Next: every running process of the prefix (ended
// ones that were not yet reaped are left out).
std::vector<process_entry> process_snapshot();
// Ids of the running processes of the prefix whose image file name equals `image_name` without
// regard to ASCII case.
std::vector<std::uint32_t> find_processes_by_image_name(std::u16string_view image_name);
// Snapshot, OpenProcess and TerminateProcess(code) for every process of the prefix with this
// image name except `except_pid` and the running one. Each process is looked at again once its
// handle pins it, so an id reused since the snapshot, by another program or another prefix, is
// never ended. Returns the handles of the processes it ended (to wait for them).
std::vector<process> terminate_processes_by_image_name(std::u16string_view image_name, std::uint32_t code,
                                                       std::uint32_t except_pid = 0);

// GetModuleFileNameW(NULL): the running program's full path (native form).
std::u16string module_file_name();
// GetCommandLineW.
std::u16string own_command_line();
// TerminateProcess(GetCurrentProcess(), code): ends at once, no destructors run.
[[noreturn]] void terminate_current_process(std::uint32_t code);
// Caps this process's address space at `bytes` (a job object's memory limit on Windows), so
// tests can show that work needs bounded memory; false when the cap cannot be set.
bool limit_own_address_space(std::uint64_t bytes);

}  // namespace platform
