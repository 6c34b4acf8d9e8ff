// The account module's self-update: when the account object is initialised, the update manager
// downloads a small description (INI, section "LuaQVAccount", keys "version", "url" and the
// optional "sha256"), compares the offered version with the running module's and, when a newer
// build is offered, downloads it and puts it in place of the module's file, keeping the old file
// as "<module>.bak" and restoring it when the copy fails. The new file takes effect the next time
// a host loads the module. Once per Init, no retry, nothing reported to scripts: the module log
// tells what happened.
//
// Integrity: a module fetched over plain HTTP replaces code the host will run. With a "sha256"
// key (64 hexadecimal digits) the downloaded file must have that digest, else it is deleted and
// nothing is replaced; a malformed value ends the update before anything is downloaded.
//
// Safety of the running module: Init refuses to work (and deletes nothing) when the update
// directory is empty or when the description, new-file or backup path names the module's own
// file. Every file step of the replacement is checked; the module's name is never left empty
// while a step could restore it.
//
// The description's address is http://<host>/7.9/normal/LuaQVAccount.ini on the product's
// plug-in server; the prefix setting "account_update_server" ("host" or "host:port") points it
// elsewhere (tests and the demo use a loopback server).
//
// Threads: everything runs on the thread that first used the manager (the script thread); the
// download client's events arrive from that thread's message loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/net/asyn_http_file.h"

namespace qv::account {

inline constexpr char kUpdateHost[] = "plugin.bexmere.tovrin.com";
inline constexpr char kUpdatePath[] = "/7.9/normal/LuaQVAccount.ini";
inline constexpr char kUpdateServerSetting[] = "account_update_server";

// The description's URL: the built-in host, or the prefix setting's host and port.
std::string AccountUpdateUrl();

// The account module's comparison of two dotted versions (each read as up to four numbers, the
// missing ones 0, numbers beyond 32 bits saturated): -1 when `a` is the greater, 1 when `b` is,
// 0 when they are equal. An empty text counts as 0.0.0.0. The opposite sign of the installer's
// and the updater's comparisons, on purpose: this is the module's own.
int CompareAccountVersion(std::u16string_view a, std::u16string_view b);

// A file's fixed version resource as "%d.%d.%d.%d"; nullopt when it cannot be read.
std::optional<std::u16string> ReadFileVersionText(std::u16string_view path);

// The file steps of the replacement, replaceable by tests (as root, permissions cannot make
// them fail).
class UpdateFileSteps {
 public:
  virtual ~UpdateFileSteps() = default;
  // MoveFileW without replacing an existing target.
  virtual bool Rename(std::u16string_view from, std::u16string_view to);
  // CopyFileW with fail-if-exists.
  virtual bool CopyNoOverwrite(std::u16string_view from, std::u16string_view to);
  virtual bool Delete(std::u16string_view path);
};

class CLuaQVAccountUpdateManager : public qv::win32::net::asyn_http_file_event {
 public:
  // The one instance, created on first use and never destroyed.
  static CLuaQVAccountUpdateManager* GetInstance();

  CLuaQVAccountUpdateManager();
  ~CLuaQVAccountUpdateManager() override;
  CLuaQVAccountUpdateManager(const CLuaQVAccountUpdateManager&) = delete;
  CLuaQVAccountUpdateManager& operator=(const CLuaQVAccountUpdateManager&) = delete;

  // The update directory (UTF-16; a missing trailing separator is added): sets the paths,
  // deletes what an earlier update left, starts the update.
  void Init(const std::u16string& directory);
  bool StartUpdate();

  std::uint32_t on_file_ready(std::uint32_t id, const std::string& url, const std::u16string& path,
                              std::uint32_t code) override;
  std::uint32_t on_file_error(std::uint32_t id, const std::string& url, std::uint32_t code) override;

  void ParseCfg();
  bool DownLoadNewFile();
  void ReplaceFile();

  // True while a download of the update runs.
  bool IsUpdating() const { return m_httpFile.is_requesting(); }
  // Stops a download under way, without an event (module unload).
  void Stop();

  const std::u16string& CfgFilePath() const { return m_wstrCfgFilePath; }
  const std::u16string& NewFilePath() const { return m_wstrNewFilePath; }
  const std::u16string& CurFilePath() const { return m_wstrCurFilePath; }
  const std::u16string& CurFileBackupPath() const { return m_wstrCurFileBackupPath; }

  // Tests: the module file to keep current instead of the one holding this code, and the file
  // steps (null: the real ones; the object stays the caller's).
  void SetModulePathForTest(std::u16string path) { module_path_override_ = std::move(path); }
  void SetFileStepsForTest(UpdateFileSteps* steps) { steps_ = steps ? steps : &real_steps_; }

 private:
  std::u16string ModulePath() const;
  // Why the paths must not be used, or empty when they may.
  std::string RefusalReason(const std::u16string& directory) const;
  void DeleteQuietly(const std::u16string& path);

  std::u16string m_wstrCfgFilePath;
  std::u16string m_wstrNewFilePath;
  std::string m_strNewFileUrl;
  std::u16string m_wstrCurFilePath;
  std::u16string m_wstrCurFileBackupPath;
  std::u16string m_wstrCurFileVersion;
  std::u16string m_wstrNewFileVersion;
  qv::win32::net::asyn_http_file m_httpFile;
  // The digest the description names (lower case), empty without one.
  std::string m_strNewFileSha256;
  std::u16string module_path_override_;
  UpdateFileSteps real_steps_;
  UpdateFileSteps* steps_ = &real_steps_;
};

}  // namespace qv::account
