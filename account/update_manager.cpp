/*
 * Carries out the self-update in three stages, each ended by the download client's callback. Init
 * derives four paths from the update directory and the module's own file, refuses when they are
 * unusable, restores a module left only as its backup, deletes leftovers and requests the
 * description. on_file_ready dispatches by the finished path: the description goes to ParseCfg,
 * which compares versions and vets an optional digest before requesting the new file. The new file
 * goes to ReplaceFile, which checks version and digest again and then swaps files through steps_,
 * so tests can make each step fail.
 */
#include "account/update_manager.h"

#include <array>
#include <cstdint>
#include <limits>

#include "account/module_log.h"
#include "common/crypto/sha256.h"
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/module_path.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/version_resource.h"

// Lines under the class's own function names, as the module's other classes write them.
#define UPDATE_LOG(function, ...)                                                             \
  ::qv::account::log_write(::qv::account::kLogLevel, "CLuaQVAccountUpdateManager::" function, \
                           ::qv::account::log_file_word(__FILE__), __LINE__, __VA_ARGS__)

namespace qv::account {
namespace {

constexpr char16_t kSection[] = u"LuaQVAccount";
constexpr char16_t kCfgFileName[] = u"LuaQVAccount.ini";
constexpr char16_t kNewFileName[] = u"LuaQVAccount.dll";
// Buffer size in characters for one value; a longer value comes back cut short by the profile
// call.
constexpr std::uint32_t kValueChars = 1024;

std::string u8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

// GetPrivateProfileStringW with the module's buffer: at most 1024 characters, default empty.
std::u16string ReadCfgValue(const std::u16string& file, const char16_t* key) {
  std::array<char16_t, kValueChars> buffer{};
  const std::uint32_t length =
      platform::get_private_profile_string(kSection, key, u"", buffer.data(), kValueChars, file.c_str());
  // The returned count excludes the terminator, so the string holds exactly the characters read; a
  // missing key gives the empty default and length 0.
  return std::u16string(buffer.data(), length);
}

// One number of a dotted version as "%d" reads it (blanks, a sign, digits), saturated at the
// 32-bit limits instead of overflowing. False when no digit is there.
bool ReadVersionNumber(std::u16string_view text, std::size_t& at, std::int32_t& out) {
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  const std::size_t digits_start = at;
  std::int64_t value = 0;
  // limit is one past INT32_MAX so that -2147483648 stays reachable. Digits stop accumulating once
  // value reaches it, so the largest intermediate is 2147483647 * 10 + 9, well within 64 bits.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    if (value < limit) value = value * 10 + (text[at] - u'0');
    ++at;
  }
  if (at == digits_start) return false;
  // After clamping, "-3000000000" gives -2147483648 and "3000000000" gives 2147483647 through the
  // line below.
  if (value > limit) value = limit;
  value = negative ? -value : value;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  out = static_cast<std::int32_t>(value);
  return true;
}

// Reads up to four numbers joined by single dots and stops at the first missing dot or number,
// leaving later parts 0. "1.2" gives 1,2,0,0, "1.x.3" gives 1,0,0,0, and text after a fourth
// number is ignored.
std::array<std::int32_t, 4> ParseVersion(std::u16string_view text) {
  std::array<std::int32_t, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != u'.') break;
      ++at;
    }
    if (!ReadVersionNumber(text, at, parts[i])) break;
  }
  return parts;
}

// Whether two paths name one file, as this platform resolves them: made absolute, links and
// "."/".." resolved, existing components matched the way the file system finds them.
bool SameFile(const std::u16string& a, const std::u16string& b) {
  const std::u16string fa = platform::final_path(a);
  // An empty result for the first path never counts as a match, even when the second also resolves
  // to empty.
  return !fa.empty() && fa == platform::final_path(b);
}

}  // namespace

// A setting that is present but empty keeps the built-in host; otherwise it is used as given, port
// included.
std::string AccountUpdateUrl() {
  std::string host = kUpdateHost;
  if (auto configured = platform::prefix_setting(kUpdateServerSetting); configured && !configured->empty())
    host = *configured;
  return "http://" + host + kUpdatePath;
}

int CompareAccountVersion(std::u16string_view a, std::u16string_view b) {
  const auto first = ParseVersion(a);
  const auto second = ParseVersion(b);
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] > second[i]) return -1;
    if (first[i] < second[i]) return 1;
  }
  return 0;
}

std::optional<std::u16string> ReadFileVersionText(std::u16string_view path) {
  const auto resource = platform::read_version_resource(path);
  if (!resource) return std::nullopt;
  return resource->file.to_string();
}

bool UpdateFileSteps::Rename(std::u16string_view from, std::u16string_view to) {
  return platform::move_file(from, to, platform::move_flags::copy_allowed);
}
bool UpdateFileSteps::CopyNoOverwrite(std::u16string_view from, std::u16string_view to) {
  // true means fail-if-exists: the copy only succeeds once the rename has freed the module's name.
  return platform::copy_file(from, to, true);
}
bool UpdateFileSteps::Delete(std::u16string_view path) { return platform::delete_file(path); }

CLuaQVAccountUpdateManager* CLuaQVAccountUpdateManager::GetInstance() {
  // Never destroyed: a download may still be under way when the process ends.
  static CLuaQVAccountUpdateManager* const instance = new CLuaQVAccountUpdateManager();
  return instance;
}

// The download client reports finished and failed requests to this object through its event
// interface.
CLuaQVAccountUpdateManager::CLuaQVAccountUpdateManager() : m_httpFile(this) {}

CLuaQVAccountUpdateManager::~CLuaQVAccountUpdateManager() { m_httpFile.close(); }

std::u16string CLuaQVAccountUpdateManager::ModulePath() const {
  // A test override wins; otherwise the file is found from the address of a function in this code.
  if (!module_path_override_.empty()) return module_path_override_;
  // The file holding this code: LuaQVAccount.dll in a host.
  return platform::module_file_name_of(reinterpret_cast<const void*>(&CompareAccountVersion));
}

// Init deletes all three derived paths, so any of them resolving to the module's file refuses the
// update.
std::string CLuaQVAccountUpdateManager::RefusalReason(const std::u16string& directory) const {
  if (directory.empty()) return "the update directory is empty";
  if (m_wstrCurFilePath.empty()) return "the module's own file is unknown";
  if (SameFile(m_wstrCfgFilePath, m_wstrCurFilePath) || SameFile(m_wstrNewFilePath, m_wstrCurFilePath) ||
      SameFile(m_wstrCurFileBackupPath, m_wstrCurFilePath))
    return "an update path names the module's own file";
  return std::string();
}

void CLuaQVAccountUpdateManager::DeleteQuietly(const std::u16string& path) {
  if (!path.empty()) steps_->Delete(path);
}

void CLuaQVAccountUpdateManager::Stop() { m_httpFile.close(); }

void CLuaQVAccountUpdateManager::Init(const std::u16string& directory) {
  // A second Init while the first update still runs starts over.
  m_httpFile.close();
  // Values from an earlier run are cleared, so a stale URL or digest never reaches this run's
  // download or check.
  m_strNewFileUrl.clear();
  m_strNewFileSha256.clear();
  m_wstrCurFileVersion.clear();
  m_wstrNewFileVersion.clear();
  // Without the separator the names would be glued to the folder's own name.
  const std::u16string folder =
      directory.empty() ? directory : platform::path_add_trailing_separator(directory);
  // With an empty directory the names stay bare; RefusalReason then refuses before anything is
  // deleted.
  m_wstrCfgFilePath = folder + kCfgFileName;
  m_wstrNewFilePath = folder + kNewFileName;
  m_wstrCurFilePath = ModulePath();
  // When the module's file is unknown, the backup path stays empty too, and RefusalReason refuses.
  m_wstrCurFileBackupPath = m_wstrCurFilePath.empty() ? std::u16string() : m_wstrCurFilePath + u".bak";
  UPDATE_LOG("Init", "m_wstrCfgFilePath: %s", u8(m_wstrCfgFilePath).c_str());
  UPDATE_LOG("Init", "m_wstrNewFilePath: %s", u8(m_wstrNewFilePath).c_str());
  UPDATE_LOG("Init", "m_wstrCurFilePath: %s", u8(m_wstrCurFilePath).c_str());
  UPDATE_LOG("Init", "m_wstrCurFileBackupPath: %s", u8(m_wstrCurFileBackupPath).c_str());
  // Deleting "the downloaded module" must never delete the running one.
  if (const std::string reason = RefusalReason(directory); !reason.empty()) {
    UPDATE_LOG("Init", "update refused: %s", reason.c_str());
    return;
  }
  // An earlier replacement that could not put the module back left it only as the backup: that
  // backup is the module, never an old file to delete.
  if (!platform::path_exists(m_wstrCurFilePath) && platform::path_exists(m_wstrCurFileBackupPath)) {
    // The module's name is free here, by the check above, so the no-replace rename can succeed.
    if (!steps_->Rename(m_wstrCurFileBackupPath, m_wstrCurFilePath)) {
      UPDATE_LOG("Init", "update refused: the module is only in %s, err %u",
                 u8(m_wstrCurFileBackupPath).c_str(), platform::get_last_error());
      return;
    }
    UPDATE_LOG("Init", "module restored from %s", u8(m_wstrCurFileBackupPath).c_str());
  }
  // The backup is deleted only now, after the module was found or restored under its own name. The
  // description path is cleared before it is requested again.
  DeleteQuietly(m_wstrCfgFilePath);
  DeleteQuietly(m_wstrNewFilePath);
  DeleteQuietly(m_wstrCurFileBackupPath);
  // The result is not used: a refused request leaves the update idle until the next Init.
  StartUpdate();
}

bool CLuaQVAccountUpdateManager::StartUpdate() {
  UPDATE_LOG("StartUpdate", "StartUpdate");
  // The description is saved at m_wstrCfgFilePath, which on_file_ready compares against to send it
  // to ParseCfg.
  if (m_httpFile.request_file(0, AccountUpdateUrl(), {}, m_wstrCfgFilePath)) return true;
  UPDATE_LOG("StartUpdate", "StartUpdate failed");
  m_httpFile.close();
  return false;
}

std::uint32_t CLuaQVAccountUpdateManager::on_file_ready(std::uint32_t, const std::string&,
                                                        const std::u16string& path, std::uint32_t) {
  UPDATE_LOG("on_file_ready", "getfile %s", u8(path).c_str());
  // The client is closed before dispatch, so ParseCfg can start the second download on the same
  // client.
  m_httpFile.close();
  // Matched by exact path; any other finished path is ignored.
  if (path == m_wstrCfgFilePath) {
    ParseCfg();
  } else if (path == m_wstrNewFilePath) {
    ReplaceFile();
  }
  return 0;
}

std::uint32_t CLuaQVAccountUpdateManager::on_file_error(std::uint32_t, const std::string& url,
                                                        std::uint32_t code) {
  // No retry: the update ends here until the next Init.
  UPDATE_LOG("on_file_error", "error get %s, err %d", url.c_str(), static_cast<int>(code));
  m_httpFile.close();
  return 0;
}

void CLuaQVAccountUpdateManager::ParseCfg() {
  // A missing key reads as empty, which compares as 0.0.0.0.
  m_wstrNewFileVersion = ReadCfgValue(m_wstrCfgFilePath, u"version");
  UPDATE_LOG("ParseCfg", "m_wstrNewFileVersion: %s", u8(m_wstrNewFileVersion).c_str());
  if (auto current = ReadFileVersionText(m_wstrCurFilePath)) {
    m_wstrCurFileVersion = *current;
    UPDATE_LOG("ParseCfg", "m_wstrCurFileVersion: %s", u8(m_wstrCurFileVersion).c_str());
    if (CompareAccountVersion(m_wstrNewFileVersion, m_wstrCurFileVersion) == -1) {
      const std::u16string url = ReadCfgValue(m_wstrCfgFilePath, u"url");
      UPDATE_LOG("ParseCfg", "NewFileUrl: %s", u8(url).c_str());
      m_strNewFileUrl = u8(url);
      // The digest, when the description names one, decides whether the download may replace
      // the module; a key that is there but malformed ends the update.
      m_strNewFileSha256.clear();
      // Unlike ReadCfgValue's empty default, this tells a missing key (no digest, allowed) from a
      // present one that must be valid.
      const auto digest = platform::profile_value(m_wstrCfgFilePath, kSection, u"sha256");
      if (digest && !qv::crypto::is_sha256_hex(*digest)) {
        UPDATE_LOG("ParseCfg", "sha256 malformed: %s", u8(*digest).c_str());
      } else {
        // Kept in lower case for the plain string comparison in ReplaceFile.
        if (digest) m_strNewFileSha256 = platform::ascii_lower(u8(*digest));
        DownLoadNewFile();
      }
    }
  } else {
    UPDATE_LOG("ParseCfg", "read m_wstrCurFileVersion failed, err %u", platform::get_last_error());
  }
  // The description is deleted on every path, once its values have been read.
  DeleteQuietly(m_wstrCfgFilePath);
}

bool CLuaQVAccountUpdateManager::DownLoadNewFile() {
  UPDATE_LOG("DownLoadNewFile", "DownLoadNewFile");
  // Saved at m_wstrNewFilePath, the path on_file_ready sends to ReplaceFile.
  if (m_httpFile.request_file(0, m_strNewFileUrl, {}, m_wstrNewFilePath)) return true;
  UPDATE_LOG("DownLoadNewFile", "DownLoadNewFile failed");
  m_httpFile.close();
  return false;
}

void CLuaQVAccountUpdateManager::ReplaceFile() {
  UPDATE_LOG("ReplaceFileW", "ReplaceFile");
  // An unreadable resource reads as empty. The download must carry exactly the offered version,
  // compared as text.
  const std::u16string new_version = ReadFileVersionText(m_wstrNewFilePath).value_or(std::u16string());
  UPDATE_LOG("ReplaceFileW", "wstrNewVersion: %s, m_wstrNewFileVersion: %s", u8(new_version).c_str(),
             u8(m_wstrNewFileVersion).c_str());
  if (new_version != m_wstrNewFileVersion) {
    UPDATE_LOG("ReplaceFileW", "version not match");
  } else if (const auto digest = m_strNewFileSha256.empty() ? std::optional<std::string>()
                                                            : qv::crypto::sha256_file_hex(m_wstrNewFilePath);
             !m_strNewFileSha256.empty() && digest != m_strNewFileSha256) {
    // The digest is computed only when one is expected. An unreadable file gives nullopt, which
    // never equals the expected text, so it also stops the replacement.
    UPDATE_LOG("ReplaceFileW", "sha256 not match: %s", digest ? digest->c_str() : "(unreadable)");
  } else if (auto current = ReadFileVersionText(m_wstrCurFilePath); !current) {
    UPDATE_LOG("ReplaceFileW", "read m_wstrCurFileVersion failed, err %u", platform::get_last_error());
  } else {
    m_wstrCurFileVersion = *current;
    UPDATE_LOG("ReplaceFileW", "m_wstrCurFileVersion:%s", u8(m_wstrCurFileVersion).c_str());
    // The current version is read and compared again, so the swap depends on the module as it is
    // now, not as ParseCfg saw it.
    if (CompareAccountVersion(m_wstrNewFileVersion, m_wstrCurFileVersion) == -1) {
      // Each step is checked: the module keeps its name unless the backup holds it, and the
      // backup is never deleted while it may be the only copy.
      if (!steps_->Rename(m_wstrCurFilePath, m_wstrCurFileBackupPath)) {
        // Nothing has moved yet, so the module keeps its name.
        UPDATE_LOG("ReplaceFileW", "rename to backup failed, err %u", platform::get_last_error());
      } else if (!steps_->CopyNoOverwrite(m_wstrNewFilePath, m_wstrCurFilePath)) {
        // The module's name is empty now; renaming the backup back restores it.
        UPDATE_LOG("ReplaceFileW", "ReplaceFile failed");
        if (!steps_->Rename(m_wstrCurFileBackupPath, m_wstrCurFilePath)) {
          // The backup is left as the only copy, and the next Init renames it back before deleting
          // anything.
          UPDATE_LOG("ReplaceFileW", "restore failed, err %u, the module is kept as %s",
                     platform::get_last_error(), u8(m_wstrCurFileBackupPath).c_str());
        }
      }
    }
  }
  // The download is deleted in every case. After a successful swap, the backup stays until the
  // next Init deletes it.
  DeleteQuietly(m_wstrNewFilePath);
}

}  // namespace qv::account
