// The state of one installation: the directories handed over by the installer stub, the
// switches, the extraction result, the install channel, and the listeners that turn status and
// progress into script events. The install itself runs on a worker thread started from the
// manager's 100 ms timer once extraction has ended; the worker reports back by posting to the
// manager's hidden window, so listeners are only ever called on the thread that created it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/thread.h"

namespace qv::install {

class InstallSystem;
class CRavelonPath;
class InstallVariables;

// Listener of the install manager.
class IInstallEvent {
 public:
  virtual void OnStatusChanged(std::int32_t status) = 0;      // slot 1
  virtual void OnProgressChanged(std::int32_t progress) = 0;  // slot 2

 protected:
  ~IInstallEvent() = default;
};

namespace install_status {
inline constexpr std::int32_t kInstalling = 1;
inline constexpr std::int32_t kFinished = 3;
inline constexpr std::int32_t kFailed = 4;
}  // namespace install_status

inline constexpr std::uint32_t kInstallProgressMessage = platform::wm::user + 1000;  // 2024
inline constexpr std::uint32_t kInstallStatusMessage = platform::wm::user + 1001;    // 2025
inline constexpr std::uintptr_t kInstallTimerId = 210;
inline constexpr std::uint32_t kInstallTimerMs = 100;
inline constexpr std::int32_t kMissingFileError = 4;
// A file of the package could not be written to the install folder (full disk, read-only
// folder, a file or folder in the way, any write error); the old install is left as it was.
inline constexpr std::int32_t kCopyFailedError = 5;
// The install folder is refused (install_folder.h): nothing is touched.
inline constexpr std::int32_t kRefusedFolderError = 6;
// Another setup of the product is running in this prefix.
inline constexpr std::int32_t kSetupRunningError = 7;
inline constexpr std::uint32_t kPeerIdProductFlag = 0x800000;

class InstallManager {
 public:
  // The process-wide manager, created on first use on the calling (UI) thread; never destroyed.
  static InstallManager* GetInstance();

  // A manager of its own over the given services (tests, tools). Creates its hidden window on
  // the calling thread; the destructor waits for a running worker and destroys the window.
  InstallManager(InstallSystem& system, CRavelonPath& paths, InstallVariables& variables);
  ~InstallManager();
  InstallManager(const InstallManager&) = delete;
  InstallManager& operator=(const InstallManager&) = delete;

  // From the installer entry: derives the pre-install directory, the install channel and the
  // install paths and variables.
  void Init(const std::u16string& work_dir, const std::u16string& install_dir,
            const std::u16string& package_path);
  // "/S" anywhere (any case) or "-silent" (exact case) make the install silent.
  void SetCommandLine(const std::u16string& command_line);
  // Any thread. Any value but -1 marks extraction as finished.
  void Set7zResult(std::int32_t result);

  // status 1, progress 0, then the 100 ms timer waits for the end of extraction.
  void StartInstall();
  // When the setup lets go of its UI: a worker that has reported its end is only removing the
  // pre-install folder; the setup waits for that rather than exiting in the middle of it. A
  // worker still installing is left to run.
  void WaitForFinishingWorker();
  // Appended unless already there. The listener must outlive the manager.
  void AddListener(IInstallEvent* listener);

  // A refused folder (install_folder.h) changes nothing; false then.
  bool SetInstallPath(const std::u16string& install_dir);
  void SetDesktop(bool on) { desktop_ = on; }
  bool GetDesktop() const { return desktop_; }
  bool IsSilent() const { return silent_; }

  std::int32_t GetInstallErrorCode() const { return error_code_.load(); }
  std::int32_t GetStatus() const { return status_.load(); }
  std::int32_t GetProgress() const { return progress_; }
  const std::u16string& GetInstallChannel() const { return channel_; }
  const std::u16string& GetWorkPath() const { return work_dir_; }
  const std::u16string& GetInstallPath() const { return install_dir_; }
  const std::u16string& GetDefaultInstallPath() const { return default_install_dir_; }
  const std::u16string& GetPreInstallPath() const { return pre_install_dir_; }
  const std::u16string& GetPackagePath() const { return package_path_; }

  // The peer id, computed with `compute` on the first request and kept; an empty one (the
  // computation failed) is computed again at the next request.
  const std::string& GetPeerId(const std::function<std::string()>& compute);
  // File version of the running program, read on the first request and kept.
  const std::u16string& GetVersion();

  // Script operations on the system (failures ignored).
  void OpenURL(const std::u16string& url);
  void RunProgram();
  void RunDownLoad(const std::u16string& arguments);
  void SetAutoRun(bool on);
  void SetQuickLunch(bool on);
  void WriteValueToConfig(const std::u16string& section, const std::u16string& key,
                          const std::u16string& value);

  platform::window_handle GetWindow() const { return window_; }
  InstallSystem& System() { return system_; }
  CRavelonPath& Paths() { return paths_; }
  InstallVariables& Variables() { return variables_; }

 private:
  friend class InstallWorker;

  platform::lresult WindowProc(std::uint32_t msg, platform::wparam wp, platform::lparam lp);
  void OnTimer();
  void RaiseStatus(std::int32_t status);
  void RaiseProgress(std::int32_t progress);
  void StartWorker();
  // Worker side: posts to the window.
  void PostProgress(std::int32_t progress);
  void PostStatus(std::int32_t status);

  InstallSystem& system_;
  CRavelonPath& paths_;
  InstallVariables& variables_;
  platform::window_handle window_ = 0;

  bool waiting_over_ = false;
  bool worker_started_ = false;
  std::int32_t progress_ = 0;
  std::atomic<std::int32_t> status_{0};
  std::u16string work_dir_;
  std::u16string install_dir_;
  std::u16string default_install_dir_;
  std::u16string pre_install_dir_;
  std::u16string package_path_;
  std::u16string channel_;
  std::vector<IInstallEvent*> listeners_;
  bool silent_ = false;
  std::atomic<bool> desktop_{true};
  std::atomic<bool> extraction_finished_{false};
  std::atomic<std::int32_t> error_code_{0};
  bool peer_id_known_ = false;
  std::string peer_id_;
  bool version_known_ = false;
  std::u16string version_;
  bool failure_posted_ = false;
  // The product's setup lock, taken by Init; without it the worker installs nothing.
  std::atomic<bool> setup_lock_held_{false};
  platform::thread worker_;
};

}  // namespace qv::install
