// The update engine: the paths and values of one run, the update check, the downloads, the
// waiting package and its hand-over to the installer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/command_line.h"
#include "updater/decision.h"
#include "updater/package_record.h"
#include "updater/system.h"
#include "updater/tupdlib_event.h"

namespace qv::updater {

// Where progress datagrams go.
inline constexpr std::uint16_t progress_port = 29022;
inline constexpr std::u16string_view download_user_agent =
    u"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0)";

class tupdlib {
 public:
  explicit tupdlib(updater_system& system) : system_(system) {}

  // Stores the four values, reads the module's version and builds the paths. False when already
  // initialized, when a value is missing, when there is no temporary folder, or when the module
  // has no version (nothing is touched then).
  bool init(std::u16string_view product, std::u16string_view name, std::u16string_view module,
            std::u16string_view xml);

  // Copies the run-time files into the work directory; false when a copy failed other than by a
  // sharing violation.
  bool self_copy();
  // Starts the temporary copy with the restart command line. The result is only informative.
  bool restart_temp_copy(const command_line& received);
  // The relaunches of the updater in the running exe's folder; they run only when initialized.
  bool auto_relaunch(bool initial_start);
  bool manual_relaunch(bool initial_start, int download_ok);

  // The main action by mode; posts the quit message at the end.
  void run();
  void check_and_download(bool progress);
  int check(const std::string& peer_id);

  bool download(std::u16string_view url, std::u16string_view file, bool progress);
  std::optional<std::u16string> ready_setup();
  process_handle start_program(std::u16string_view program, std::u16string_view parameters, bool want_handle);
  void run_setup_manual(std::u16string_view setup);
  void run_setup_auto(std::u16string_view setup);

  // Accessors.
  const std::u16string& new_version() const { return new_version_; }
  const std::u16string& description() const { return description_; }
  const std::u16string& setup_path() const { return setup_path_; }
  const std::u16string& setup_tmp_path() const { return setup_tmp_path_; }
  const std::u16string& temp_exe_path() const { return temp_exe_path_; }
  const std::u16string& work_dir() const { return work_dir_; }
  const std::u16string& version() const { return version_; }
  const std::u16string& install_dir() const { return install_dir_; }
  const std::u16string& mode() const { return mode_; }
  bool initialized() const { return initialized_; }
  int check_result() const { return check_result_; }
  std::uint32_t pid() const { return pid_; }

  void set_mode(std::u16string_view mode) { mode_ = mode; }
  void set_pid(std::uint32_t pid) { pid_ = pid; }
  void set_download_ok(int v) { download_ok_ = v; }
  void set_event_sink(tupdlib_event* sink) { event_sink_ = sink; }
  tupdlib_event* event_sink() const { return event_sink_; }

 private:
  struct prepared {
    bool ok = false;  // false: the check ended before the description was read
    update_description description;
  };
  prepared prepare(bool download_mode);
  void package_download(const update_description& description, bool progress);
  restart_values values() const;
  std::u16string updater_in_exe_folder();
  void raise_check(int s) {
    if (event_sink_) event_sink_->on_check(s);
  }
  void raise_install(int s) {
    if (event_sink_) event_sink_->on_install(s);
  }
  void raise_download(int s) {
    if (event_sink_) event_sink_->on_download(s);
  }
  void delete_package_files();
  // The record of the waiting package in the updater's settings (see package_record.h).
  std::optional<package_record> load_record();
  bool store_record(const package_record& record);
  void clear_record();
  // Deletes the waiting package, its digest file and its record.
  void drop_package();
  // Counts one more install of the waiting package before it starts; the count survives a kill.
  int count_attempt();
  // After the installer ended: the install counts only when the installer exited with 0 and the
  // client's version resource now shows the package's version.
  bool install_succeeded(process_handle installer, std::u16string_view package_version);
  // A failed install: the package is kept for the next start, or dropped once it has had all its
  // attempts. True when it was dropped.
  bool after_failed_install(int attempts);

  updater_system& system_;
  std::u16string product_, name_, xml_, version_, new_version_, module_;
  std::u16string setup_path_, setup_tmp_path_, temp_exe_path_, install_dir_;
  std::u16string mode_ = u"manual";
  std::u16string description_;
  std::uint32_t pid_ = 0;
  int check_result_ = 0;
  bool initialized_ = false;
  int download_ok_ = 0;
  tupdlib_event* event_sink_ = nullptr;
  process_handle installer_process_ = 0;
  std::u16string work_dir_, description_path_;
};

}  // namespace qv::updater
