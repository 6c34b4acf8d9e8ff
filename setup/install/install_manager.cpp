/*
 * Carries one installation from the installer entry to the worker thread. Init records the
 * directories, channel and setup lock and passes them to the path and variable services.
 * StartInstall raises status and progress and arms a timer on the manager's hidden window. Each
 * tick of OnTimer looks at the extraction result that Set7zResult stores from any thread: a
 * failure is posted as the final status, and success starts the one InstallWorker thread. The
 * worker's PostProgress and PostStatus come back through WindowProc on the window's thread, which
 * informs the listeners and stops the timer at a final status.
 */
#include "setup/install/install_manager.h"

#include <algorithm>

#include "platform/path.h"
#include "platform/text.h"
#include "setup/install/install_channel.h"
#include "setup/install/install_folder.h"
#include "setup/install/install_system.h"
#include "setup/install/install_variables.h"
#include "setup/install/install_worker.h"
#include "setup/install/path_helper.h"
#include "setup/install/system_integration.h"

namespace qv::install {

// The function-local static is initialised once, even when first called from several threads. The
// manager is never deleted, so its window and worker outlive every caller.
InstallManager* InstallManager::GetInstance() {
  static InstallManager* instance = new InstallManager(
      GetPlatformInstallSystem(), CRavelonPath::GetInstance(), InstallVariables::GetInstance());
  return instance;
}

InstallManager::InstallManager(InstallSystem& system, CRavelonPath& paths, InstallVariables& variables)
    : system_(system), paths_(paths), variables_(variables) {
  platform::window_options options;
  options.class_name = u"InstallManager";
  // The lambda captures this, so the window's messages reach WindowProc for as long as the manager
  // lives.
  window_ = platform::create_window([this](platform::window_handle, std::uint32_t msg, platform::wparam wp,
                                           platform::lparam lp) { return WindowProc(msg, wp, lp); },
                                    options);
}

InstallManager::~InstallManager() {
  // The worker is joined before the window goes, because the worker posts to window_ and still
  // works after it reports.
  if (worker_.started()) worker_.join();
  if (window_) platform::destroy_window(window_);
}

void InstallManager::Init(const std::u16string& work_dir, const std::u16string& install_dir,
                          const std::u16string& package_path) {
  work_dir_ = work_dir;
  install_dir_ = install_dir;
  // default_install_dir_ keeps the entry's folder even after SetInstallPath changes install_dir_.
  default_install_dir_ = install_dir;
  package_path_ = package_path;
  // For example, ".../qvsetup" gives ".../qvsetup\-preInstall".
  pre_install_dir_ = platform::path_join_unlimited(work_dir, u"-preInstall");
  channel_ = InstallChannelFromPackagePath(package_path);
  variables_.SetInstallChannel(channel_);
  // install_dir is taken as given here; unlike SetInstallPath, Init does not check it.
  paths_.SetDirectories(work_dir_, install_dir_, pre_install_dir_);
  // Held from here until the process ends.
  setup_lock_held_.store(system_.TakeSetupLock());
}

void InstallManager::SetCommandLine(const std::u16string& command_line) {
  // ascii_ifind makes "/S" case-insensitive and matches it anywhere, so "x/sy" also turns silent
  // on, while "-silent" must match case exactly. Once set, silent_ is never cleared.
  if (platform::ascii_ifind(command_line, u"/S") != std::u16string::npos ||
      command_line.find(u"-silent") != std::u16string::npos) {
    silent_ = true;
  }
}

void InstallManager::Set7zResult(std::int32_t result) {
  // The result is stored before the flag, so a tick that sees the flag set also reads this result.
  error_code_.store(result);
  if (result != -1) extraction_finished_.store(true);
}

bool InstallManager::SetInstallPath(const std::u16string& install_dir) {
  // A refused folder returns before any member changes.
  if (!IsUsableInstallFolder(system_, install_dir)) return false;
  install_dir_ = install_dir;
  paths_.SetDirectories(work_dir_, install_dir_, pre_install_dir_);
  return true;
}

void InstallManager::AddListener(IInstallEvent* listener) {
  if (!listener) return;
  if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
}

void InstallManager::StartInstall() {
  // The worker runs once per process: a second start while or after it ran would run the
  // steps twice over the same files.
  if (worker_.started()) return;
  // waiting_over_ is not reset, but the worker_.started() check above means a fresh manager is the
  // only way here.
  status_.store(install_status::kInstalling);
  progress_ = 0;
  worker_started_ = false;
  failure_posted_ = false;
  // Listeners are called synchronously on the caller's thread with status 1 and then progress 0,
  // before the first tick.
  RaiseStatus(install_status::kInstalling);
  RaiseProgress(0);
  // Ticks arrive as wm::timer messages at WindowProc every kInstallTimerMs.
  platform::set_timer(window_, kInstallTimerId, kInstallTimerMs);
}

void InstallManager::WaitForFinishingWorker() {
  const std::int32_t status = status_.load();
  // A join happens only after a final status; joining a worker that is still installing would
  // block the UI.
  if (status != install_status::kFinished && status != install_status::kFailed) return;
  if (worker_.started()) worker_.join();
}

void InstallManager::RaiseStatus(std::int32_t status) {
  // A copy, so that a listener may add listeners while it is called.
  std::vector<IInstallEvent*> listeners = listeners_;
  for (IInstallEvent* l : listeners) l->OnStatusChanged(status);
}

void InstallManager::RaiseProgress(std::int32_t progress) {
  // Iterates over a copy, for the same reason as RaiseStatus.
  std::vector<IInstallEvent*> listeners = listeners_;
  for (IInstallEvent* l : listeners) l->OnProgressChanged(progress);
}

platform::lresult InstallManager::WindowProc(std::uint32_t msg, platform::wparam wp, platform::lparam) {
  switch (msg) {
    case kInstallProgressMessage:
      // progress_ is written only here and in StartInstall, both on the window's thread.
      progress_ = static_cast<std::int32_t>(wp);
      RaiseProgress(progress_);
      return 0;
    case kInstallStatusMessage: {
      std::int32_t status = static_cast<std::int32_t>(wp);
      // A final status stops the timer so that no more ticks raise progress. status_ is not
      // changed here.
      if (status == install_status::kFinished || status == install_status::kFailed) {
        platform::kill_timer(window_, kInstallTimerId);
      }
      RaiseStatus(status);
      return 0;
    }
    case platform::wm::timer:
      // Timers with other ids are ignored.
      if (wp == kInstallTimerId) OnTimer();
      return 0;
    default:
      return 0;
  }
}

void InstallManager::OnTimer() {
  // While waiting, each tick raises the current progress again (0 before the worker starts), so
  // listeners get a steady stream of zeros.
  if (!waiting_over_) {
    if (extraction_finished_.load()) {
      // -1 never sets the flag. Any other nonzero result, such as 2, fails the install without a
      // worker; 0 ends the wait.
      if (error_code_.load() != 0) {
        // Posted once: the timer may tick again before the status message is handled.
        if (!failure_posted_) {
          failure_posted_ = true;
          status_.store(install_status::kFailed);
          PostStatus(install_status::kFailed);
        }
      } else {
        // Once set, this stays true, and the same tick goes on to start the worker below.
        waiting_over_ = true;
      }
    }
    RaiseProgress(progress_);
  }
  // worker_started_ makes sure the start happens once, even though the timer keeps ticking until a
  // final status arrives.
  if (waiting_over_ && !worker_started_) {
    worker_started_ = true;
    StartWorker();
  }
}

void InstallManager::StartWorker() {
  // The thread runs an InstallWorker over this manager and is move-assigned into worker_, which
  // the destructor and WaitForFinishingWorker join.
  worker_ = platform::thread([this] { InstallWorker(*this).Run(); });
}

void InstallManager::PostProgress(std::int32_t progress) {
  // Callable from any thread; the value travels in wparam and is handled by WindowProc on the
  // window's thread.
  platform::post_message(window_, kInstallProgressMessage, static_cast<platform::wparam>(progress), 0);
}

void InstallManager::PostStatus(std::int32_t status) {
  platform::post_message(window_, kInstallStatusMessage, static_cast<platform::wparam>(status), 0);
}

const std::string& InstallManager::GetPeerId(const std::function<std::string()>& compute) {
  if (!peer_id_known_ && compute) {
    peer_id_ = compute();
    // The result is cut to 16 characters, so "0123456789ABCDEFXYZ" becomes "0123456789ABCDEF".
    // With a null compute, whatever is held is returned, which is empty at first.
    if (peer_id_.size() > 16) peer_id_.resize(16);
    // Empty: the peer-id library failed (out of memory, say). Kept, it would stand for the rest
    // of the setup; the next request asks again.
    peer_id_known_ = !peer_id_.empty();
  }
  return peer_id_;
}

const std::u16string& InstallManager::GetVersion() {
  if (!version_known_) {
    // The version is cached even when it is empty.
    version_ = system_.GetProgramFileVersion();
    version_known_ = true;
  }
  return version_;
}

// These forwarders read the install path from paths_, which Init and SetInstallPath keep current.
void InstallManager::OpenURL(const std::u16string& url) { qv::install::OpenURL(system_, paths_, url); }
void InstallManager::RunProgram() { qv::install::RunProgram(system_, paths_.GetInstallPath()); }
void InstallManager::RunDownLoad(const std::u16string& arguments) {
  qv::install::RunDownLoad(system_, work_dir_, arguments);
}
void InstallManager::SetAutoRun(bool on) { qv::install::SetAutoRun(system_, paths_.GetInstallPath(), on); }
void InstallManager::SetQuickLunch(bool on) { qv::install::SetQuickLunch(system_, paths_, on); }
void InstallManager::WriteValueToConfig(const std::u16string& section, const std::u16string& key,
                                        const std::u16string& value) {
  qv::install::WriteValueToConfig(system_, paths_.GetInstallPath(), section, key, value);
}

}  // namespace qv::install
