// What the updater asks of the operating system, in one interface: the program binds it to the
// platform layer, tests to a recording stand-in. Paths are Windows-style wide text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

using process_handle = std::uint64_t;  // 0: none

// A file opened for writing without sharing.
class output_file {
 public:
  virtual ~output_file() = default;
  // False on a failed or short write.
  virtual bool write(const void* data, std::size_t size) = 0;
  virtual void close() = 0;
};

class updater_system {
 public:
  virtual ~updater_system() = default;

  // Files.
  virtual bool file_exists(std::u16string_view path) = 0;
  virtual bool delete_file(std::u16string_view path) = 0;
  // MoveFileW: never replaces an existing target.
  virtual bool move_file(std::u16string_view source, std::u16string_view target) = 0;
  // CopyFileW with overwrite: 0, or the Windows error (32 for a sharing violation).
  virtual std::uint32_t copy_file(std::u16string_view source, std::u16string_view target) = 0;
  virtual bool create_directory(std::u16string_view path) = 0;
  // CreateFileW for writing, no sharing, always create (truncate).
  virtual std::unique_ptr<output_file> create_file(std::u16string_view path) = 0;
  // A small file whole (the digest kept beside a package); nullopt when unreadable.
  virtual std::optional<std::string> read_small_file(std::u16string_view path) = 0;
  // Written under a temporary name and renamed into place.
  virtual bool write_small_file(std::u16string_view path, std::string_view content) = 0;

  // The updater's own settings, kept apart from its work directory (a profile file in the
  // user's local application data): a value, nullopt when it is not there.
  virtual std::optional<std::u16string> read_setting(std::u16string_view section,
                                                     std::u16string_view key) = 0;
  // Sets, or with nullopt removes, a value; false when it could not be stored.
  virtual bool write_setting(std::u16string_view section, std::u16string_view key,
                             std::optional<std::u16string_view> value) = 0;

  // The running program and its surroundings.
  virtual std::optional<std::u16string> temp_path() = 0;  // GetTempPathW
  // The file version text "%hu.%hu.%hu.%hu", empty without a version resource.
  virtual std::u16string file_version(std::u16string_view path) = 0;
  virtual std::u16string module_file_name() = 0;  // GetModuleFileNameW(NULL)
  virtual std::uint32_t current_process_id() = 0;
  // "InstallChannel" under HKCU\Software\Ravelon Network\QVBexmere, empty when absent.
  virtual std::u16string install_channel() = 0;
  // The peer id for statistics (product flag 0x800000), 16 characters, empty when unavailable.
  virtual std::string statistics_peer_id() = 0;

  // Processes.
  // CreateProcessW without inheritance, flags, environment or folder. application may be empty.
  virtual bool create_process(std::u16string_view application, std::u16string_view command_line) = 0;
  // ShellExecuteExW (SW_SHOW); the process handle when asked for and started, else 0.
  virtual process_handle shell_execute(std::u16string_view file, std::u16string_view parameters,
                                       bool want_handle) = 0;
  // WaitForSingleObject(INFINITE): true when the process ended (WAIT_OBJECT_0).
  virtual bool wait_process(process_handle process) = 0;
  // GetExitCodeProcess of a process that has ended; nullopt when it cannot be read.
  virtual std::optional<std::uint32_t> exit_code(process_handle process) = 0;
  virtual void close_process(process_handle process) = 0;
  // Every other process of this prefix named QVBexmereLiveUD.exe is terminated with exit code 0.
  virtual void terminate_other_updaters() = 0;
  // A thread that waits for process `pid` without a time limit and then ends this process.
  virtual void end_when_process_ends(std::uint32_t pid) = 0;
  // CreateMutexW, kept for the life of the process; false when it already existed.
  virtual bool create_single_instance_mutex(std::u16string_view name) = 0;
  // Posts WM_CLOSE to the top-level window of this class and title, when there is one.
  virtual void close_window(std::u16string_view class_name, std::u16string_view title) = 0;
  // SetThreadExecutionState(ES_CONTINUOUS).
  virtual void execution_state_continuous() = 0;
  // Adds an enabled authorised application unless the path already is one; errors swallowed.
  virtual void firewall_authorize(std::u16string_view path, std::u16string_view name) = 0;
  virtual void firewall_release() = 0;
  // TerminateProcess(current process, exit_code): does not return.
  virtual void exit_process(int exit_code) = 0;
};

}  // namespace qv::updater
