// The updater's view of the operating system, bound to the platform layer.
#pragma once

#include <map>
#include <memory>

#include "platform/named_mutex.h"
#include "platform/process.h"
#include "updater/system.h"

namespace qv::updater {

// Binds updater_system to the platform layer. Its only state is the process map, the handle
// counter and the mutex, so most calls are plain forwards.
class platform_system : public updater_system {
 public:
  bool file_exists(std::u16string_view path) override;
  bool delete_file(std::u16string_view path) override;
  bool move_file(std::u16string_view source, std::u16string_view target) override;
  std::uint32_t copy_file(std::u16string_view source, std::u16string_view target) override;
  bool create_directory(std::u16string_view path) override;
  std::unique_ptr<output_file> create_file(std::u16string_view path) override;
  std::optional<std::string> read_small_file(std::u16string_view path) override;
  bool write_small_file(std::u16string_view path, std::string_view content) override;
  std::optional<std::u16string> read_setting(std::u16string_view section, std::u16string_view key) override;
  bool write_setting(std::u16string_view section, std::u16string_view key,
                     std::optional<std::u16string_view> value) override;
  std::optional<std::u16string> temp_path() override;
  // Empty when the path is empty or the file has no version block.
  std::u16string file_version(std::u16string_view path) override;
  std::u16string module_file_name() override;
  std::uint32_t current_process_id() override;
  std::u16string install_channel() override;
  std::string statistics_peer_id() override;
  bool create_process(std::u16string_view application, std::u16string_view command_line) override;
  // Returns 0 unless want_handle is set and a process was started. The handle stays valid until
  // close_process.
  process_handle shell_execute(std::u16string_view file, std::u16string_view parameters,
                               bool want_handle) override;
  bool wait_process(process_handle process) override;
  // nullopt while the process still runs, or for an unknown handle.
  std::optional<std::uint32_t> exit_code(process_handle process) override;
  void close_process(process_handle process) override;
  void terminate_other_updaters() override;
  void end_when_process_ends(std::uint32_t pid) override;
  bool create_single_instance_mutex(std::u16string_view name) override;
  void close_window(std::u16string_view class_name, std::u16string_view title) override;
  void execution_state_continuous() override;
  void firewall_authorize(std::u16string_view path, std::u16string_view name) override;
  void firewall_release() override;
  void exit_process(int exit_code) override;

 private:
  // Owns the process objects behind the handles that shell_execute gives out. An entry lives until
  // close_process erases it.
  std::map<process_handle, platform::process> processes_;
  // Starts at 1 because 0 means no handle.
  process_handle next_handle_ = 1;
  // Holds the single-instance mutex open for the object's life. A later
  // create_single_instance_mutex call replaces it.
  platform::named_mutex mutex_;
};

}  // namespace qv::updater
