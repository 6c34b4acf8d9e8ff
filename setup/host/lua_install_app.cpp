#include "setup/host/lua_install_app.h"

#include <optional>
#include <string>

#include "common/peerid/peer_id.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "setup/install/install_folder.h"
#include "setup/install/install_system.h"

namespace {

constexpr char kObjectName[] = "Tovrin.QVBexmere.Setup.obj";
constexpr char kClassName[] = "Tovrin.QVBexmere.Setup.cls";
constexpr std::size_t kRegistryTextLimit = 512;  // bytes read by ReadRegString

InstallManager& manager() { return *InstallManager::GetInstance(); }
InstallSystem& sys() { return manager().System(); }

// Argument n as UTF-16; raises the script error before anything with a destructor exists.
std::u16string wide_arg(lua_State* L, int n) {
  std::size_t len = 0;
  const char* s = luaL_checklstring(L, n, &len);
  return platform::utf8_to_utf16(std::string_view(s, len));
}

// A script number truncated toward zero into 32 bits; out-of-range values saturate.
std::int32_t truncate_to_int32(lua_Number n) {
  if (!(n == n)) return 0;  // NaN
  if (n >= 2147483647.0) return 2147483647;
  if (n <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(n);
}

int push_text(lua_State* L, std::u16string_view text) {
  std::string utf8 = platform::utf16_to_utf8(text);
  lua_pushlstring(L, utf8.data(), utf8.size());
  return 1;
}

int ExitApp(lua_State* L) {
  int code = static_cast<int>(luaL_checkinteger(L, 2));
  platform::post_quit_message(code);
  return 0;
}

int StartInstall(lua_State*) {
  manager().StartInstall();
  return 0;
}

int GetCommandLine(lua_State* L) { return push_text(L, platform::own_command_line()); }

int AttachEvent(lua_State* L) {
  luaL_checkstring(L, 2);
  std::int32_t cookie = LuaInstallApp::GetInstance()->AttachEvent(wide_arg(L, 2), L, 3);
  lua_pushinteger(L, cookie);
  return 1;
}

int DetachEvent(lua_State* L) {
  luaL_checkstring(L, 2);
  std::int32_t cookie = truncate_to_int32(luaL_checknumber(L, 3));
  LuaInstallApp::GetInstance()->DetachEvent(wide_arg(L, 2), cookie);
  return 0;
}

int OpenURL(lua_State* L) {
  luaL_checkstring(L, 2);
  manager().OpenURL(wide_arg(L, 2));
  return 0;
}

int GetFreePartitionSpace(lua_State* L) {
  luaL_checkstring(L, 2);
  platform::disk_space space;
  bool ok = platform::get_disk_free_space(wide_arg(L, 2), space);
  lua_pushnumber(L, ok ? static_cast<lua_Number>(space.free_to_caller) : -1);
  return 1;
}

// The start folder the browser opens at: the path cut back one component at a time until it
// names an existing folder, with a trailing backslash; empty when nothing of it exists.
std::u16string existing_start_folder(std::u16string path) {
  while (!path.empty()) {
    const std::u16string trimmed = platform::path_remove_trailing_separators(path);
    if (!trimmed.empty() && sys().IsDirectory(trimmed)) return platform::path_add_trailing_separator(trimmed);
    const std::u16string parent = platform::path_folder(trimmed);
    if (parent.size() >= trimmed.size()) break;
    path = parent;
  }
  return {};
}

// The folder browser; without a display it is a question on the terminal (platform), and no
// terminal means cancelled.
int FolderDialog(lua_State* L) {
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  const std::u16string title = wide_arg(L, 2);
  const std::u16string start = existing_start_folder(wide_arg(L, 3));
  std::optional<std::u16string> chosen = platform::browse_for_folder(title, start);
  if (!chosen || chosen->empty()) return 0;
  // The chosen folder as the browser gives it: no trailing separator, except at a drive's root.
  std::u16string folder = platform::path_remove_trailing_separators(*chosen);
  if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
  return push_text(L, folder);
}

int IsFilePathValid(lua_State* L) {
  luaL_checkstring(L, 2);
  std::u16string path = wide_arg(L, 2);
  bool valid = false;
  // The folder rule first: a refused folder is not even created.
  if (IsUsableInstallFolder(sys(), path)) {
    valid = true;
    if (!sys().PathExists(path) && !sys().CreateDirectoryTree(path)) {
      std::uint32_t err = sys().GetLastError();
      valid = err == 80 || err == 183;
    }
  }
  lua_pushboolean(L, valid);
  return 1;
}

int PathFileExists(lua_State* L) {
  luaL_checkstring(L, 2);
  lua_pushboolean(L, sys().PathExists(wide_arg(L, 2)));
  return 1;
}

int PathAppend(lua_State* L) {
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  std::u16string base = wide_arg(L, 2), more = wide_arg(L, 3);
  if (base.empty() || more.empty()) return 0;
  auto joined = platform::path_join(base, more, platform::max_path);
  if (!joined) return 0;
  return push_text(L, *joined);
}

int IsNewInstall(lua_State* L) {
  std::u16string program = platform::path_join_unlimited(manager().GetInstallPath(), u"Program");
  lua_pushinteger(L, sys().IsDirectory(program) ? 0 : 1);
  return 1;
}

int GetDefaultInstallPath(lua_State* L) { return push_text(L, manager().GetDefaultInstallPath()); }

int SetInstallPath(lua_State* L) {
  luaL_checkstring(L, 2);
  // A refused folder leaves the install folder as it was; the answer says whether it was taken.
  lua_pushboolean(L, manager().SetInstallPath(wide_arg(L, 2)));
  return 1;
}

int RunProgram(lua_State*) {
  manager().RunProgram();
  return 0;
}

int RunDownLoad(lua_State* L) {
  luaL_checkstring(L, 2);
  manager().RunDownLoad(wide_arg(L, 2));
  return 0;
}

int SetAutoRun(lua_State* L) {
  manager().SetAutoRun(lua_toboolean(L, 2) != 0);
  return 0;
}

int SetDesktop(lua_State* L) {
  manager().SetDesktop(lua_toboolean(L, 2) != 0);
  return 0;
}

int GetDesktop(lua_State* L) {
  lua_pushboolean(L, manager().GetDesktop());
  return 1;
}

int GetVersion(lua_State* L) { return push_text(L, manager().GetVersion()); }

int GetPeerId(lua_State* L) {
  const std::string& id = manager().GetPeerId([] {
    char buffer[qv::peerid::peer_id_length] = {};
    int length = sizeof buffer;
    std::string result;
    if (qv::peerid::get_peer_id_for_product(buffer, &length, kPeerIdProductFlag) == qv::peerid::result_ok) {
      result.assign(buffer, static_cast<std::size_t>(length));
    }
    return result;
  });
  lua_pushlstring(L, id.data(), id.size());
  return 1;
}

int GetIsSilentInstall(lua_State* L) {
  lua_pushboolean(L, manager().IsSilent());
  return 1;
}

int ReadRegString(lua_State* L) {
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  luaL_checkstring(L, 4);
  static const char16_t* const roots[] = {u"HKEY_CURRENT_USER", u"HKEY_CLASSES_ROOT", u"HKEY_LOCAL_MACHINE",
                                          u"HKEY_USERS"};
  std::u16string root_name = wide_arg(L, 2);
  const char16_t* root = nullptr;
  for (const char16_t* r : roots) {
    if (platform::ascii_iequals(std::u16string_view(root_name), std::u16string_view(r))) root = r;
  }
  if (!root) return 0;
  std::u16string value;
  if (!sys().RegReadString(root, wide_arg(L, 3), wide_arg(L, 4), kRegistryTextLimit, value) || value.empty()) {
    return 0;
  }
  return push_text(L, value);
}

int GetTempPath(lua_State* L) { return push_text(L, sys().GetTempPath()); }
int GetPreInstallPath(lua_State* L) { return push_text(L, manager().GetPreInstallPath()); }
int GetWorkPath(lua_State* L) { return push_text(L, manager().GetWorkPath()); }

int IsInterNetConnected(lua_State* L) {
  lua_pushboolean(L, platform::is_internet_connected());
  return 1;
}

int SetQuickLunch(lua_State* L) {
  manager().SetQuickLunch(lua_toboolean(L, 2) != 0);
  return 0;
}

int WriteValueToConfig(lua_State* L) {
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  luaL_checkstring(L, 4);
  manager().WriteValueToConfig(wide_arg(L, 2), wide_arg(L, 3), wide_arg(L, 4));
  return 0;
}

int IsAppRuning(lua_State* L) {
  lua_pushboolean(L, !platform::find_processes_by_image_name(u"QVBexmere.exe").empty());
  return 1;
}

int GetInstallErrorCode(lua_State* L) {
  lua_pushinteger(L, manager().GetInstallErrorCode());
  return 1;
}

// The channel goes to scripts in the thread's ANSI code page, not in UTF-8.
int GetInstallChannel(lua_State* L) {
  std::string ansi = platform::wide_to_multibyte(platform::cp_acp, manager().GetInstallChannel());
  lua_pushlstring(L, ansi.data(), ansi.size());
  return 1;
}

const QVLRT_METHOD kMethods[] = {
    {"ExitApp", ExitApp, 0},
    {"StartInstall", StartInstall, 0},
    {"GetCommandLine", GetCommandLine, 0},
    {"AttachEvent", AttachEvent, 0},
    {"DetachEvent", DetachEvent, 0},
    {"OpenURL", OpenURL, 0},
    {"GetFreePartitionSpace", GetFreePartitionSpace, 0},
    {"FolderDialog", FolderDialog, 0},
    {"IsFilePathValid", IsFilePathValid, 0},
    {"PathFileExists", PathFileExists, 0},
    {"PathAppend", PathAppend, 0},
    {"IsNewInstall", IsNewInstall, 0},
    {"GetDefaultInstallPath", GetDefaultInstallPath, 0},
    {"SetInstallPath", SetInstallPath, 0},
    {"RunProgram", RunProgram, 0},
    {"RunDownLoad", RunDownLoad, 0},
    {"SetAutoRun", SetAutoRun, 0},
    {"SetDesktop", SetDesktop, 0},
    {"GetDesktop", GetDesktop, 0},
    {"GetVersion", GetVersion, 0},
    {"GetPeerId", GetPeerId, 0},
    {"GetIsSilentInstall", GetIsSilentInstall, 0},
    {"ReadRegString", ReadRegString, 0},
    {"GetTempPath", GetTempPath, 0},
    {"GetPreInstallPath", GetPreInstallPath, 0},
    {"GetWorkPath", GetWorkPath, 0},
    {"IsInterNetConnected", IsInterNetConnected, 0},
    {"SetQuickLunch", SetQuickLunch, 0},
    {"WriteValueToConfig", WriteValueToConfig, 0},
    {"IsAppRuning", IsAppRuning, 0},
    {"GetInstallErrorCode", GetInstallErrorCode, 0},
    {"GetInstallChannel", GetInstallChannel, 0},
    {nullptr, nullptr, 0},
};

void* GetSetupObject(uintptr_t) { return LuaInstallApp::GetInstance(); }

}  // namespace

LuaInstallApp* LuaInstallApp::GetInstance() {
  static LuaInstallApp* instance = new LuaInstallApp;  // lives as long as the process
  return instance;
}

void LuaInstallApp::OnStatusChanged(std::int32_t status) { events_.Raise(u"InstallStatusChanged", status); }

void LuaInstallApp::OnProgressChanged(std::int32_t progress) { events_.Raise(u"InstallProgerssChanged", progress); }

std::int32_t LuaInstallApp::AttachEvent(const std::u16string& name, lua_State* L, int index) {
  if (!listening_) {
    manager().AddListener(this);
    listening_ = true;
  }
  std::int32_t cookie = 0;
  events_.Attach(name, L, index, &cookie);
  return cookie;
}

void LuaInstallApp::DetachEvent(const std::u16string& name, std::int32_t cookie) { events_.Detach(name, cookie); }

void RegisterSetupObject(QVLRT_ENV env) {
  QVLRT_GLOBAL_OBJ descriptor = {GetSetupObject, 0, kObjectName, kClassName, kMethods, 0};
  QVLRT_RegisterGlobalObj(env, descriptor);
}
