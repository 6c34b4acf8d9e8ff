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
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/install/install_folder.h"
#include "setup/install/install_system.h"

namespace {

namespace kit = qv::binding;
using qv::install::InstallSystem;

constexpr char kObjectName[] = "Tovrin.QVBexmere.Setup.obj";
constexpr char kClassName[] = "Tovrin.QVBexmere.Setup.cls";
constexpr std::size_t kRegistryTextLimit = 512;  // bytes read by ReadRegString

qv::install::InstallManager& manager() { return *qv::install::InstallManager::GetInstance(); }
InstallSystem& sys() { return manager().System(); }

// Failure results (see lua_install_app.h): no value at all, which the script sees as nil.
int nothing(lua_State*) { return 0; }

// A method of the setup object. `args` names the types of the arguments after the object, one
// letter each ('s' text, 'n' number), checked as Lua's own libraries check them: a wrong type
// raises the runtime's "bad argument" error. Called on anything but the setup object, the method
// does nothing and gives `failure`; then the arguments are checked; then `body` runs behind the
// exception barrier, where a C++ exception (std::bad_alloc included) also gives `failure`.
//
// The argument error longjmps over this frame and the method's own, so neither may own an object
// with a destructor: everything here is a pointer, a reference or a closure of references.
template <typename Failure, typename Body>
int method(lua_State* L, const char* args, const Failure& failure, Body&& body) {
  LuaInstallApp* app = static_cast<LuaInstallApp*>(QVLRT_ToQVObject(L, 1, kClassName));
  if (app == nullptr) return kit::push_failure(L, failure);
  for (int index = 2; *args != '\0'; ++args, ++index) {
    if (*args == 'n')
      luaL_checknumber(L, index);
    else
      luaL_checkstring(L, index);
  }
  return kit::guarded(L, failure, [&] { return body(*app); });
}

int ExitApp(lua_State* L) {
  return method(L, "n", nothing, [&](LuaInstallApp&) {
    platform::post_quit_message(kit::to_integer<int>(lua_tonumber(L, 2)));
    return 0;
  });
}

int StartInstall(lua_State* L) {
  return method(L, "", nothing, [](LuaInstallApp&) {
    manager().StartInstall();
    return 0;
  });
}

int GetCommandLine(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(L, std::u16string_view(platform::own_command_line()));
  });
}

// Any value may follow the name: anything but a function is refused with cookie 0.
int AttachEvent(lua_State* L) {
  return method(L, "s", 0, [&](LuaInstallApp& app) {
    lua_pushinteger(L, app.AttachEvent(kit::wide(L, 2), L, 3));
    return 1;
  });
}

int DetachEvent(lua_State* L) {
  return method(L, "sn", nothing, [&](LuaInstallApp& app) {
    app.DetachEvent(kit::wide(L, 2), kit::to_integer<std::int32_t>(lua_tonumber(L, 3)));
    return 0;
  });
}

int OpenURL(lua_State* L) {
  return method(L, "s", nothing, [&](LuaInstallApp&) {
    manager().OpenURL(kit::wide(L, 2));
    return 0;
  });
}

int GetFreePartitionSpace(lua_State* L) {
  return method(L, "s", lua_Number(-1), [&](LuaInstallApp&) {
    platform::disk_space space;
    const bool ok = platform::get_disk_free_space(kit::wide(L, 2), space);
    lua_pushnumber(L, ok ? static_cast<lua_Number>(space.free_to_caller) : -1);
    return 1;
  });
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
  return method(L, "ss", nothing, [&](LuaInstallApp&) {
    const std::u16string title = kit::wide(L, 2);
    const std::u16string start = existing_start_folder(kit::wide(L, 3));
    std::optional<std::u16string> chosen = platform::browse_for_folder(title, start);
    if (!chosen || chosen->empty()) return 0;
    // The chosen folder as the browser gives it: no trailing separator, except at a drive's root.
    std::u16string folder = platform::path_remove_trailing_separators(*chosen);
    if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
    return kit::push_value(L, std::u16string_view(folder));
  });
}

int IsFilePathValid(lua_State* L) {
  return method(L, "s", false, [&](LuaInstallApp&) {
    const std::u16string path = kit::wide(L, 2);
    bool valid = false;
    // The folder rule first: a refused folder is not even created.
    if (qv::install::IsUsableInstallFolder(sys(), path)) {
      valid = true;
      if (!sys().PathExists(path) && !sys().CreateDirectoryTree(path)) {
        const std::uint32_t err = sys().GetLastError();
        valid = err == 80 || err == 183;
      }
    }
    return kit::push_value(L, valid);
  });
}

int PathFileExists(lua_State* L) {
  return method(L, "s", kit::nil,
                [&](LuaInstallApp&) { return kit::push_value(L, sys().PathExists(kit::wide(L, 2))); });
}

int PathAppend(lua_State* L) {
  return method(L, "ss", nothing, [&](LuaInstallApp&) {
    const std::u16string base = kit::wide(L, 2), more = kit::wide(L, 3);
    if (base.empty() || more.empty()) return 0;
    const auto joined = platform::path_join(base, more, platform::max_path);
    if (!joined) return 0;
    return kit::push_value(L, std::u16string_view(*joined));
  });
}

int IsNewInstall(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    const std::u16string program = platform::path_join_unlimited(manager().GetInstallPath(), u"Program");
    return kit::push_value(L, sys().IsDirectory(program) ? 0 : 1);
  });
}

int GetDefaultInstallPath(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(L, std::u16string_view(manager().GetDefaultInstallPath()));
  });
}

// A refused folder leaves the install folder as it was; the answer says whether it was taken.
int SetInstallPath(lua_State* L) {
  return method(L, "s", false, [&](LuaInstallApp&) {
    return kit::push_value(L, manager().SetInstallPath(kit::wide(L, 2)));
  });
}

int RunProgram(lua_State* L) {
  return method(L, "", nothing, [](LuaInstallApp&) {
    manager().RunProgram();
    return 0;
  });
}

int RunDownLoad(lua_State* L) {
  return method(L, "s", nothing, [&](LuaInstallApp&) {
    manager().RunDownLoad(kit::wide(L, 2));
    return 0;
  });
}

// The switches take any value, as Lua's truth: only nil and false are off.
int SetAutoRun(lua_State* L) {
  const bool on = kit::truth(L, 2);
  return method(L, "", nothing, [on](LuaInstallApp&) {
    manager().SetAutoRun(on);
    return 0;
  });
}

int SetDesktop(lua_State* L) {
  const bool on = kit::truth(L, 2);
  return method(L, "", nothing, [on](LuaInstallApp&) {
    manager().SetDesktop(on);
    return 0;
  });
}

int GetDesktop(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) { return kit::push_value(L, manager().GetDesktop()); });
}

int GetVersion(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(L, std::u16string_view(manager().GetVersion()));
  });
}

std::string machine_peer_id() {
  char buffer[qv::peerid::peer_id_length] = {};
  int length = sizeof buffer;
  std::string result;
  if (qv::peerid::get_peer_id_for_product(buffer, &length, qv::install::kPeerIdProductFlag) ==
      qv::peerid::result_ok) {
    result.assign(buffer, static_cast<std::size_t>(length));
  }
  return result;
}

int GetPeerId(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(L, std::string_view(manager().GetPeerId(machine_peer_id)));
  });
}

int GetIsSilentInstall(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) { return kit::push_value(L, manager().IsSilent()); });
}

int ReadRegString(lua_State* L) {
  return method(L, "sss", nothing, [&](LuaInstallApp&) {
    static const char16_t* const roots[] = {u"HKEY_CURRENT_USER", u"HKEY_CLASSES_ROOT", u"HKEY_LOCAL_MACHINE",
                                            u"HKEY_USERS"};
    const std::u16string root_name = kit::wide(L, 2), key = kit::wide(L, 3), name = kit::wide(L, 4);
    const char16_t* root = nullptr;
    for (const char16_t* r : roots) {
      if (platform::ascii_iequals(std::u16string_view(root_name), std::u16string_view(r))) root = r;
    }
    if (!root) return 0;
    std::u16string value;
    if (!sys().RegReadString(root, key, name, kRegistryTextLimit, value) || value.empty()) return 0;
    return kit::push_value(L, std::u16string_view(value));
  });
}

int GetTempPath(lua_State* L) {
  return method(L, "", kit::nil,
                [&](LuaInstallApp&) { return kit::push_value(L, std::u16string_view(sys().GetTempPath())); });
}

int GetPreInstallPath(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(L, std::u16string_view(manager().GetPreInstallPath()));
  });
}

int GetWorkPath(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(L, std::u16string_view(manager().GetWorkPath()));
  });
}

int IsInterNetConnected(lua_State* L) {
  return method(L, "", kit::nil,
                [&](LuaInstallApp&) { return kit::push_value(L, platform::is_internet_connected()); });
}

int SetQuickLunch(lua_State* L) {
  const bool on = kit::truth(L, 2);
  return method(L, "", nothing, [on](LuaInstallApp&) {
    manager().SetQuickLunch(on);
    return 0;
  });
}

int WriteValueToConfig(lua_State* L) {
  return method(L, "sss", nothing, [&](LuaInstallApp&) {
    manager().WriteValueToConfig(kit::wide(L, 2), kit::wide(L, 3), kit::wide(L, 4));
    return 0;
  });
}

int IsAppRuning(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(L, !platform::find_processes_by_image_name(u"QVBexmere.exe").empty());
  });
}

int GetInstallErrorCode(lua_State* L) {
  return method(L, "", kit::nil,
                [&](LuaInstallApp&) { return kit::push_value(L, manager().GetInstallErrorCode()); });
}

// The channel goes to scripts in the thread's ANSI code page, not in UTF-8.
int GetInstallChannel(lua_State* L) {
  return method(L, "", kit::nil, [&](LuaInstallApp&) {
    return kit::push_value(
        L, std::string_view(platform::wide_to_multibyte(platform::cp_acp, manager().GetInstallChannel())));
  });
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

// The manager calls its listeners from its window procedure, where nothing would catch an
// exception: an event that cannot be raised for want of memory is dropped and the install goes on.
void LuaInstallApp::OnStatusChanged(std::int32_t status) {
  try {
    events_.Raise(u"InstallStatusChanged", status);
  } catch (...) {
  }
}

void LuaInstallApp::OnProgressChanged(std::int32_t progress) {
  try {
    events_.Raise(u"InstallProgerssChanged", progress);
  } catch (...) {
  }
}

std::int32_t LuaInstallApp::AttachEvent(const std::u16string& name, lua_State* L, int index) {
  if (!listening_) {
    manager().AddListener(this);
    listening_ = true;
  }
  std::int32_t cookie = 0;
  events_.Attach(name, L, index, &cookie);
  return cookie;
}

void LuaInstallApp::DetachEvent(const std::u16string& name, std::int32_t cookie) {
  events_.Detach(name, cookie);
}

// Registered by hand rather than through kit::global_object: the object is the process-lived
// instance the install manager holds as a listener, not one the kit would make and destroy.
void RegisterSetupObject(QVLRT_ENV env) {
  const QVLRT_GLOBAL_OBJ descriptor = {GetSetupObject, 0, kObjectName, kClassName, kMethods, 0};
  QVLRT_RegisterGlobalObj(env, descriptor);
}
