// For tests: an InstallSystem that keeps files, registry, links and profile files in memory,
// records what the engine asked for, and can be told to fail the way a real system does
// (a target held open without sharing, no administrator rights, another OS version).
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/install/install_system.h"

namespace qv::install {

// An in-memory InstallSystem. Files and folders are nodes in one map keyed by Key(path), so
// lookups ignore ASCII case and slash direction. The registry, shortcuts and profile files live in
// their own maps. Each failing operation goes through Fail, which stores a Windows error code as
// the platform's last error and returns false, so the engine reads it back through GetLastError as
// it would on a real system. The set-up methods other than Lock, AddFile and AddDirectory take no
// lock, so they belong before the engine runs on other threads.
class FakeInstallSystem : public InstallSystem {
 public:
  // One file or folder. The map key is lowercased, and this struct keeps the caller's spelling.
  struct Node {
    // ListDirectory takes names from this field, so the case given at creation is the case a
    // listing shows.
    std::u16string path;  // as created
    bool is_directory = false;
    // File bytes; folders leave it empty. Shortcut nodes hold "link" and profile files created by
    // WriteProfileString hold "ini".
    std::string content;
  };

  // ---- set-up ----
  void SetFolder(int id, std::u16string path) { csidl_[id] = std::move(path); }
  void SetKnown(KnownFolder f, std::u16string path) { known_[f] = std::move(path); }
  void SetTemp(std::u16string path) { temp_ = std::move(path); }
  // GetOsVersion returns this value unchanged.
  void SetVersion(std::uint32_t major, std::uint32_t minor) { version_ = {major, minor}; }
  // Reported by KnownFolderFunctionAvailable; it is true until set otherwise.
  void SetKnownFolderFunction(bool on) { known_function_ = on; }
  // Paths that lie on the system drive (prefix, compared without case).
  void SetSystemRoot(std::u16string root) { system_root_ = Key(root); }
  // Without administrator rights, Writable lets registry writes and deletes succeed only under
  // HKEY_CURRENT_USER; the default is administrator.
  void SetAdministrator(bool on) { admin_ = on; }
  void SetProgramVersion(std::u16string v) { program_version_ = std::move(v); }
  // UnixTime returns this value; it starts at 1700000000 and never advances by itself.
  void SetNow(std::int64_t t) { now_ = t; }
  // While locked, CopyFile onto an existing target, DeleteFile and MoveFileReplace onto it fail
  // with sharing_violation. No method unlocks a path, and the match ignores case.
  void Lock(const std::u16string& path) {
    std::lock_guard<std::mutex> l(mutex_);
    locked_.insert(Key(path));
  }
  // TerminateProcessesByImage later removes every entry that equals the image name without ASCII
  // case.
  void AddRunning(std::u16string image) { running_.push_back(std::move(image)); }
  // Missing parent folders are created and no change is recorded. A node already under the same
  // key, folder or file, is replaced.
  void AddFile(const std::u16string& path, std::string content = "x") {
    std::lock_guard<std::mutex> l(mutex_);
    MakeParents(path);
    nodes_[Key(path)] = Node{path, false, std::move(content)};
  }
  void AddDirectory(const std::u16string& path) {
    std::lock_guard<std::mutex> l(mutex_);
    MakeParents(path);
    nodes_[Key(path)] = Node{path, true, {}};
  }
  // GetItemVerbs returns this list for any folder and file.
  void SetVerbs(std::vector<std::u16string> verbs) { verbs_ = std::move(verbs); }

  // ---- inspection ----
  bool Has(const std::u16string& path) {
    std::lock_guard<std::mutex> l(mutex_);
    return nodes_.count(Key(path)) != 0;
  }
  // A missing path and a folder both give an empty string, just like an empty file.
  std::string Content(const std::u16string& path) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = nodes_.find(Key(path));
    return it == nodes_.end() ? std::string() : it->second.content;
  }
  // Counts every non-folder node, so shortcut nodes, profile files and the install journal are
  // included.
  std::size_t FileCount() {
    std::lock_guard<std::mutex> l(mutex_);
    return static_cast<std::size_t>(
        std::count_if(nodes_.begin(), nodes_.end(), [](const auto& n) { return !n.second.is_directory; }));
  }
  // Operations that changed something (copy, delete, create, write, run ...), in order.
  std::vector<std::string> Changes() {
    std::lock_guard<std::mutex> l(mutex_);
    return changes_;
  }
  // The root must match exactly, while the key and value names match without ASCII case (see
  // RegKey).
  bool RegHas(const std::u16string& root, const std::u16string& key, const std::u16string& value) {
    std::lock_guard<std::mutex> l(mutex_);
    return registry_.count(RegKey(root, key, value)) != 0;
  }
  std::u16string RegGet(const std::u16string& root, const std::u16string& key, const std::u16string& value) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = registry_.find(RegKey(root, key, value));
    return it == registry_.end() ? std::u16string() : it->second;
  }
  // Writes without the Writable check and records no change, so tests can seed values the engine
  // then reads.
  void RegSet(const std::u16string& root, const std::u16string& key, const std::u16string& value,
              const std::u16string& data) {
    std::lock_guard<std::mutex> l(mutex_);
    registry_[RegKey(root, key, value)] = data;
  }
  std::size_t RegCount() {
    std::lock_guard<std::mutex> l(mutex_);
    return registry_.size();
  }
  std::map<std::u16string, ShellLinkData> Links() {
    std::lock_guard<std::mutex> l(mutex_);
    return links_;
  }
  // Section and key are lowercased the same way WriteProfileString stores them.
  std::u16string Ini(const std::u16string& file, const std::u16string& section, const std::u16string& key) {
    std::lock_guard<std::mutex> l(mutex_);
    return ini_[Key(file)][platform::ascii_lower(section)][platform::ascii_lower(key)];
  }
  // One ShellExecute call exactly as received, whether or not the file existed.
  struct Executed {
    std::u16string verb, file, parameters, directory;
    int show;
  };
  std::vector<Executed> Executions() {
    std::lock_guard<std::mutex> l(mutex_);
    return executed_;
  }
  std::vector<std::u16string> Terminated() {
    std::lock_guard<std::mutex> l(mutex_);
    return terminated_;
  }
  std::vector<std::pair<std::u16string, std::u16string>> HiddenRuns() {
    std::lock_guard<std::mutex> l(mutex_);
    return hidden_runs_;
  }
  std::vector<std::pair<std::u16string, std::u16string>> Verbs() {
    std::lock_guard<std::mutex> l(mutex_);
    return invoked_verbs_;
  }
  std::vector<std::u16string> Granted() {
    std::lock_guard<std::mutex> l(mutex_);
    return granted_;
  }
  std::vector<std::u16string> Scheduled() {
    std::lock_guard<std::mutex> l(mutex_);
    return scheduled_;
  }
  // The sum of every Sleep argument; Sleep never waits.
  std::uint32_t SleptMs() {
    std::lock_guard<std::mutex> l(mutex_);
    return slept_;
  }
  int Notifications() {
    std::lock_guard<std::mutex> l(mutex_);
    return notifications_;
  }
  // Every CopyFile call counts, including those that fail on their first check.
  int CopyCalls() {
    std::lock_guard<std::mutex> l(mutex_);
    return copy_calls_;
  }

  // ---- InstallSystem ----
  std::u16string GetKnownFolder(KnownFolder f) override {
    auto it = known_.find(f);
    return it == known_.end() ? std::u16string() : it->second;
  }
  bool KnownFolderFunctionAvailable() override { return known_function_; }
  std::u16string GetCsidlFolder(int id) override {
    auto it = csidl_.find(id);
    return it == csidl_.end() ? std::u16string() : it->second;
  }
  std::u16string GetTempPath() override { return temp_; }
  OsVersion GetOsVersion() override { return version_; }
  // Only tells system-drive paths from the rest: with root "c:", "C:\A" and "d:\b" differ, but
  // "D:\x" and "E:\y" compare equal. With no system root set, every pair is the same.
  bool IsSameRoot(const std::u16string& a, const std::u16string& b) override {
    return OnSystem(a) == OnSystem(b);
  }
  // Reads the code Fail stored through platform::set_last_error.
  std::uint32_t GetLastError() override { return platform::get_last_error(); }
  bool PathExists(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    return nodes_.count(Key(path)) != 0;
  }
  bool IsDirectory(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = nodes_.find(Key(path));
    return it != nodes_.end() && it->second.is_directory;
  }
  // Checks run in this order: a missing or folder source gives file_not_found, then injected
  // failures, then a missing or non-folder parent gives path_not_found, then an existing target
  // gives file_exists when fail_if_exists is set, or sharing_violation when it is locked.
  bool CopyFile(const std::u16string& source, const std::u16string& target, bool fail_if_exists) override {
    std::lock_guard<std::mutex> l(mutex_);
    ++copy_calls_;
    auto s = nodes_.find(Key(source));
    if (s == nodes_.end() || s->second.is_directory) return Fail(platform::win_error::file_not_found);
    // Substring match on the lowercased target key; the first rule that matches, in insertion
    // order, decides the error.
    for (const auto& [part, error] : copy_failures_) {
      if (Key(target).find(part) != std::u16string::npos) return Fail(error);
    }
    auto parent = nodes_.find(Key(platform::path_folder(target)));
    if (parent == nodes_.end()) return Fail(platform::win_error::path_not_found);
    if (!parent->second.is_directory) return Fail(platform::win_error::path_not_found);
    auto t = nodes_.find(Key(target));
    if (t != nodes_.end()) {
      if (fail_if_exists) return Fail(platform::win_error::file_exists);
      if (locked_.count(Key(target))) return Fail(platform::win_error::sharing_violation);
    }
    // The new node keeps the target's own spelling and a copy of the source bytes.
    nodes_[Key(target)] = Node{target, false, s->second.content};
    Change("copy", target);
    return true;
  }
  // Folders are refused with access_denied; RemoveDirectory or DeleteTree handle them.
  bool DeleteFile(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = nodes_.find(Key(path));
    if (it == nodes_.end()) return Fail(platform::win_error::file_not_found);
    if (it->second.is_directory) return Fail(platform::win_error::access_denied);
    if (locked_.count(Key(path))) return Fail(platform::win_error::sharing_violation);
    nodes_.erase(it);
    Change("delete", path);
    return true;
  }
  // Only records the request; the node stays in the tree.
  bool DeleteAtRestart(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    scheduled_.push_back(path);
    Change("schedule", path);
    return true;
  }
  // Creates one level only: the parent must exist. An existing node of either kind gives
  // already_exists.
  bool CreateDirectory(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (nodes_.count(Key(path))) return Fail(platform::win_error::already_exists);
    if (!nodes_.count(Key(platform::path_folder(path)))) return Fail(platform::win_error::path_not_found);
    nodes_[Key(path)] = Node{path, true, {}};
    Change("mkdir", path);
    return true;
  }
  // Intermediate folders are created without change entries, so Changes shows a single "mkdir" for
  // the deepest folder.
  bool CreateDirectoryTree(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (nodes_.count(Key(path))) return Fail(platform::win_error::already_exists);
    MakeParents(path);
    nodes_[Key(path)] = Node{path, true, {}};
    Change("mkdir", path);
    return true;
  }
  // Refuses a file or missing path with file_not_found, and a folder with any direct child with
  // dir_not_empty.
  bool RemoveDirectory(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = nodes_.find(Key(path));
    if (it == nodes_.end() || !it->second.is_directory) return Fail(platform::win_error::file_not_found);
    if (!Children(Key(path)).empty()) return Fail(platform::win_error::dir_not_empty);
    nodes_.erase(it);
    Change("rmdir", path);
    return true;
  }
  // Removes the node and every key under key + "\"; the separator keeps "c:\app" from taking
  // "c:\apps". Locks are not consulted, and a file path works too.
  bool DeleteTree(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    std::u16string k = Key(path);
    if (!nodes_.count(k)) return Fail(platform::win_error::file_not_found);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->first == k || it->first.rfind(k + u"\\", 0) == 0) {
        it = nodes_.erase(it);
      } else {
        ++it;
      }
    }
    Change("rmtree", path);
    return true;
  }
  // Entries come in lowercase-key order, not creation order. A missing folder gives an empty list.
  std::vector<DirectoryEntry> ListDirectory(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<DirectoryEntry> out;
    for (const std::u16string& child : Children(Key(path))) {
      const Node& n = nodes_[child];
      out.push_back({platform::path_file_name(n.path), n.is_directory});
    }
    return out;
  }
  // A locked target or a target that is a folder is refused. The moved node takes the target's
  // spelling.
  bool MoveFileReplace(const std::u16string& source, const std::u16string& target) override {
    std::lock_guard<std::mutex> l(mutex_);
    auto s = nodes_.find(Key(source));
    if (s == nodes_.end()) return Fail(platform::win_error::file_not_found);
    if (!nodes_.count(Key(platform::path_folder(target)))) return Fail(platform::win_error::path_not_found);
    auto t = nodes_.find(Key(target));
    if (t != nodes_.end()) {
      if (t->second.is_directory) return Fail(platform::win_error::access_denied);
      if (locked_.count(Key(target))) return Fail(platform::win_error::sharing_violation);
    }
    Node moved{target, s->second.is_directory, s->second.content};
    nodes_.erase(s);
    nodes_[Key(target)] = std::move(moved);
    Change("move", target);
    return true;
  }
  // Counts successful flushes, read back by Flushes(); FlushFolder below does nothing.
  bool FlushFile(const std::u16string& path) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!nodes_.count(Key(path))) return Fail(platform::win_error::file_not_found);
    ++flushes_;
    return true;
  }
  void FlushFolder(const std::u16string&) override {}
  bool IsLink(const std::u16string&) override { return false; }
  std::u16string FinalPath(const std::u16string& path) override { return path; }
  // Two fixed drives; SystemRootFolder and SystemStateFolders below report none.
  std::vector<std::u16string> DriveRoots() override { return {u"C:\\", u"D:\\"}; }
  std::u16string SystemRootFolder() override { return std::u16string(); }
  std::vector<std::u16string> SystemStateFolders() override { return {}; }
  // The journal becomes a node named QVInstall.journal inside install_dir, written without
  // checking that the folder exists. After FailJournal it fails with disk_full.
  bool WriteInstallJournal(const std::u16string& install_dir, const std::string& text) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (fail_journal_) return Fail(platform::win_error::disk_full);
    std::u16string path = install_dir + u"\\QVInstall.journal";
    nodes_[Key(path)] = Node{path, false, text};
    Change("journal", path);
    return true;
  }
  // Removes nothing: it succeeds only when no journal node is present, that is after
  // DiscardInstallJournal or before any write.
  bool CompleteInstallJournal(const std::u16string& install_dir) override {
    std::lock_guard<std::mutex> l(mutex_);
    return !nodes_.count(Key(install_dir + u"\\QVInstall.journal"));
  }
  // Always succeeds and records a change, even when there was no journal.
  bool DiscardInstallJournal(const std::u16string& install_dir) override {
    std::lock_guard<std::mutex> l(mutex_);
    nodes_.erase(Key(install_dir + u"\\QVInstall.journal"));
    Change("discard journal", install_dir);
    return true;
  }
  bool TakeSetupLock() override { return !setup_locked_elsewhere_; }
  // ---- failure injection for the staged copy ----
  // Copies whose target name contains `part` fail with `error` (a full disk, a read-only folder …).
  void FailCopiesTo(std::u16string part, std::uint32_t error) {
    std::lock_guard<std::mutex> l(mutex_);
    copy_failures_.emplace_back(Key(part), error);
  }
  void FailJournal() { fail_journal_ = true; }
  void SetSetupLockedElsewhere() { setup_locked_elsewhere_ = true; }
  int Flushes() {
    std::lock_guard<std::mutex> l(mutex_);
    return flushes_;
  }
  void Sleep(std::uint32_t ms) override {
    std::lock_guard<std::mutex> l(mutex_);
    slept_ += ms;
  }
  std::int64_t UnixTime() override { return now_; }
  // Removes every running entry equal to the image name without ASCII case, records each, and
  // leaves the rest.
  void TerminateProcessesByImage(const std::u16string& image) override {
    std::lock_guard<std::mutex> l(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      if (platform::ascii_iequals(*it, image)) {
        terminated_.push_back(*it);
        Change("terminate", *it);
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Records the program and arguments and always reports success without running anything.
  bool RunHiddenAndWait(const std::u16string& program, const std::u16string& arguments) override {
    std::lock_guard<std::mutex> l(mutex_);
    hidden_runs_.emplace_back(program, arguments);
    Change("run", program);
    return true;
  }
  // Mimics ShellExecute's return convention: 42, above 32, when the file exists in the fake tree,
  // otherwise 2. The call is recorded either way.
  std::intptr_t ShellExecute(const std::u16string& verb, const std::u16string& file,
                             const std::u16string& parameters, const std::u16string& directory,
                             int show) override {
    std::lock_guard<std::mutex> l(mutex_);
    executed_.push_back({verb, file, parameters, directory, show});
    return nodes_.count(Key(file)) ? 42 : 2;
  }
  std::u16string GetProgramFileVersion() override { return program_version_; }
  // The change entry joins root, key and value as given, with backslashes.
  bool RegWriteString(const std::u16string& root, const std::u16string& key, const std::u16string& value,
                      const std::u16string& data) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!Writable(root)) return Fail(platform::win_error::access_denied);
    registry_[RegKey(root, key, value)] = data;
    Change("reg", root + u"\\" + key + u"\\" + value);
    return true;
  }
  // A DWORD is stored as text, e.g. 5 becomes "dword:5", which RegGet returns as is.
  bool RegWriteDword(const std::u16string& root, const std::u16string& key, const std::u16string& value,
                     std::uint32_t data) override {
    return RegWriteString(root, key, value, u"dword:" + platform::utf8_to_utf16(std::to_string(data)));
  }
  bool RegDeleteValue(const std::u16string& root, const std::u16string& key,
                      const std::u16string& value) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!Writable(root)) return Fail(platform::win_error::access_denied);
    if (registry_.erase(RegKey(root, key, value)) == 0) return Fail(platform::win_error::file_not_found);
    Change("regdel", root + u"\\" + key + u"\\" + value);
    return true;
  }
  // max_bytes is halved into UTF-16 units and rounded down: 10 bytes give at most 5 characters,
  // and 11 also give 5.
  bool RegReadString(const std::u16string& root, const std::u16string& key, const std::u16string& value,
                     std::size_t max_bytes, std::u16string& out) override {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = registry_.find(RegKey(root, key, value));
    if (it == registry_.end()) return Fail(platform::win_error::file_not_found);
    out = it->second.substr(0, max_bytes / 2);
    return true;
  }
  // A folder not in the tree is silently skipped, with nothing recorded.
  void GrantEveryoneFullAccess(const std::u16string& directory) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!nodes_.count(Key(directory))) return;
    granted_.push_back(directory);
    Change("grant", directory);
  }
  // The parent folder must exist. The link is kept under its exact spelling in links_ and also as
  // a file node, so PathExists and DeleteFile see it.
  bool SaveShellLink(const ShellLinkData& link) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!nodes_.count(Key(platform::path_folder(link.link_path))))
      return Fail(platform::win_error::path_not_found);
    links_[link.link_path] = link;
    nodes_[Key(link.link_path)] = Node{link.link_path, false, "link"};
    Change("link", link.link_path);
    return true;
  }
  void NotifyDesktopChanged() override {
    std::lock_guard<std::mutex> l(mutex_);
    ++notifications_;
  }
  // Pairs are stored verb first, then path; RunItemVerb shares this list.
  bool InvokeShellVerb(const std::u16string& path, const std::u16string& verb) override {
    std::lock_guard<std::mutex> l(mutex_);
    invoked_verbs_.emplace_back(verb, path);
    return true;
  }
  std::vector<std::u16string> GetItemVerbs(const std::u16string&, const std::u16string&) override {
    return verbs_;
  }
  // Recorded as "list:" + verb with folder and file joined, so Verbs() tells these apart from
  // InvokeShellVerb calls.
  bool RunItemVerb(const std::u16string& folder, const std::u16string& file,
                   const std::u16string& verb) override {
    std::lock_guard<std::mutex> l(mutex_);
    invoked_verbs_.emplace_back(u"list:" + verb, platform::path_join_unlimited(folder, file));
    return true;
  }
  // Only this one id yields text; every other id gives an empty string.
  std::u16string LoadShellString(std::uint32_t id) override { return id == 5386 ? u"Pin to tas&kbar" : u""; }
  // Any missing level, whether file, section or key, returns default_value; a found value is cut
  // to max_chars.
  std::u16string GetProfileString(const std::u16string& section, const std::u16string& key,
                                  const std::u16string& default_value, std::size_t max_chars,
                                  const std::u16string& file) override {
    std::lock_guard<std::mutex> l(mutex_);
    auto f = ini_.find(Key(file));
    if (f == ini_.end()) return default_value;
    auto s = f->second.find(platform::ascii_lower(section));
    if (s == f->second.end()) return default_value;
    auto k = s->second.find(platform::ascii_lower(key));
    if (k == s->second.end()) return default_value;
    return k->second.substr(0, max_chars);
  }
  // The profile file's folder must exist. A file node holding "ini" is created only when the path
  // has none, so an existing node's content is kept.
  bool WriteProfileString(const std::u16string& section, const std::u16string& key,
                          const std::u16string& value, const std::u16string& file) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!nodes_.count(Key(platform::path_folder(file)))) return Fail(platform::win_error::path_not_found);
    ini_[Key(file)][platform::ascii_lower(section)][platform::ascii_lower(key)] = value;
    if (!nodes_.count(Key(file))) nodes_[Key(file)] = Node{file, false, "ini"};
    Change("ini", file + u"[" + section + u"]" + key);
    return true;
  }

  // The map key used for every path: e.g. "C:/Program Files/App\" becomes "c:\program files\app",
  // and "C:\" becomes "c:". The size check keeps a lone "\".
  static std::u16string Key(std::u16string_view path) {
    std::u16string k = platform::ascii_lower(path);
    std::replace(k.begin(), k.end(), u'/', u'\\');
    while (k.size() > 1 && k.back() == u'\\') k.pop_back();
    return k;
  }

 private:
  // Returns false so callers can write return Fail(code).
  static bool Fail(std::uint32_t code) {
    platform::set_last_error(code);
    return false;
  }
  // Prefix test on the normalized path; with no system root set, nothing is on the system drive.
  bool OnSystem(const std::u16string& p) const {
    return !system_root_.empty() && Key(p).rfind(system_root_, 0) == 0;
  }
  // The root is compared exactly, case included.
  bool Writable(const std::u16string& root) const { return admin_ || root == u"HKEY_CURRENT_USER"; }
  // The root keeps its case while key and value are lowercased; "|" separates the three parts.
  static std::u16string RegKey(const std::u16string& root, const std::u16string& key,
                               const std::u16string& value) {
    return root + u"|" + platform::ascii_lower(key) + u"|" + platform::ascii_lower(value);
  }
  // Recurses up to the first existing ancestor, or to where path_folder gives nothing new, then
  // creates folders top down. The caller holds mutex_, and no change is recorded.
  void MakeParents(const std::u16string& path) {
    std::u16string folder = platform::path_folder(path);
    if (folder.empty() || folder == path || nodes_.count(Key(folder))) return;
    MakeParents(folder);
    nodes_[Key(folder)] = Node{folder, true, {}};
  }
  // Direct children only: for "c:\a", "c:\a\b" is one, while "c:\a\b\c" and "c:\ab" are not.
  // Callers hold mutex_.
  std::vector<std::u16string> Children(const std::u16string& k) {
    std::vector<std::u16string> out;
    std::u16string prefix = k + u"\\";
    for (const auto& [key, node] : nodes_) {
      if (key.size() > prefix.size() && key.rfind(prefix, 0) == 0 &&
          key.find(u'\\', prefix.size()) == std::u16string::npos) {
        out.push_back(key);
      }
    }
    return out;
  }
  void Change(const char* what, const std::u16string& path) {
    changes_.push_back(std::string(what) + " " + platform::utf16_to_utf8(path));
  }

  // Guards the tree, locks, registry, links, profile files, records and counters. The set-up
  // setters and the folder getters work without it.
  std::mutex mutex_;
  std::map<std::u16string, Node> nodes_;
  std::set<std::u16string> locked_;
  std::map<int, std::u16string> csidl_;
  std::map<KnownFolder, std::u16string> known_;
  std::u16string temp_;
  OsVersion version_;
  bool known_function_ = true;
  std::u16string system_root_;
  bool admin_ = true;
  std::u16string program_version_ = u"3.2.0.1";
  std::int64_t now_ = 1700000000;
  std::vector<std::u16string> running_;
  std::vector<std::string> changes_;
  std::map<std::u16string, std::u16string> registry_;
  std::map<std::u16string, ShellLinkData> links_;
  std::map<std::u16string, std::map<std::u16string, std::map<std::u16string, std::u16string>>> ini_;
  std::vector<Executed> executed_;
  std::vector<std::u16string> terminated_;
  std::vector<std::pair<std::u16string, std::u16string>> hidden_runs_;
  std::vector<std::pair<std::u16string, std::u16string>> invoked_verbs_;
  std::vector<std::u16string> granted_;
  std::vector<std::u16string> scheduled_;
  std::vector<std::u16string> verbs_;
  std::uint32_t slept_ = 0;
  int notifications_ = 0;
  int copy_calls_ = 0;
  int flushes_ = 0;
  bool fail_journal_ = false;
  bool setup_locked_elsewhere_ = false;
  std::vector<std::pair<std::u16string, std::uint32_t>> copy_failures_;
};

// A machine laid out like a Windows 10 system with drive C: and a second drive D:.
inline void SetUpWindowsFolders(FakeInstallSystem& s) {
  s.SetKnown(KnownFolder::ProgramData, u"C:\\ProgramData");
  s.SetKnown(KnownFolder::LocalAppDataLow, u"C:\\Users\\u\\AppData\\LocalLow");
  s.SetKnown(KnownFolder::RoamingAppData, u"C:\\Users\\u\\AppData\\Roaming");
  s.SetKnown(KnownFolder::QuickLaunch,
             u"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch");
  s.SetKnown(KnownFolder::Public, u"C:\\Users\\Public");
  s.SetFolder(platform::csidl::programs,
              u"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  s.SetFolder(platform::csidl::desktop_directory, u"C:\\Users\\u\\Desktop");
  s.SetFolder(platform::csidl::common_programs, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
  s.SetFolder(platform::csidl::common_desktop_directory, u"C:\\Users\\Public\\Desktop");
  s.SetFolder(platform::csidl::appdata, u"C:\\Users\\u\\AppData\\Roaming");
  s.SetFolder(platform::csidl::local_appdata, u"C:\\Users\\u\\AppData\\Local");
  s.SetFolder(platform::csidl::common_appdata, u"C:\\ProgramData");
  s.SetFolder(platform::csidl::windows, u"C:\\Windows");
  s.SetFolder(platform::csidl::system, u"C:\\Windows\\system32");
  s.SetFolder(platform::csidl::program_files, u"C:\\Program Files");
  s.SetFolder(platform::csidl::common_documents, u"C:\\Users\\Public\\Documents");
  // Kept with its trailing backslash; Key drops it on any lookup.
  s.SetTemp(u"C:\\Users\\u\\AppData\\Local\\Temp\\");
  // Normalized to "c:", so IsSameRoot tells C: paths from D: paths.
  s.SetSystemRoot(u"C:\\");
  for (int id :
       {platform::csidl::programs, platform::csidl::desktop_directory, platform::csidl::common_programs,
        platform::csidl::common_desktop_directory, platform::csidl::appdata, platform::csidl::windows,
        platform::csidl::system, platform::csidl::program_files, platform::csidl::common_documents}) {
    s.AddDirectory(s.GetCsidlFolder(id));
  }
}

}  // namespace qv::install
