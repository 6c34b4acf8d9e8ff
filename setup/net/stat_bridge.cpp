#include "setup/net/stat_bridge.h"

#include <string_view>

#include "platform/text.h"
#include "qvstat4.h"
#include "setup/binding/args.h"
#include "setup/binding/required_args.h"
#include "setup/binding/script_class.h"
#include "setup/install/install_manager.h"
#include "setup/install/install_variables.h"

namespace qv::stat {

StatInstallTexts CurrentInstallTexts() {
  install::InstallManager& manager = *install::InstallManager::GetInstance();
  StatInstallTexts t;
  t.work_dir = manager.GetWorkPath();
  t.package_version = manager.Variables().GetPackageVersion();
  if (t.package_version.empty()) t.program_version = manager.GetVersion();
  t.channel = manager.GetInstallChannel();
  return t;
}

std::u16string StatVersion(const StatInstallTexts& install) {
  return install.package_version.empty() ? install.program_version : install.package_version;
}

bool LuaQVStat::Init(const std::string& peer_id, const StatInstallTexts& install) {
  // The block points into these; they live until the library has copied them.
  const std::string version = platform::utf16_to_utf8(StatVersion(install));
  const std::string channel = platform::wide_to_multibyte(platform::cp_acp, install.channel);
  const std::u16string local = install.work_dir + kLocalStatFile;
  const std::u16string storage = install.work_dir + kStorageStatFile;

  QVSTAT4_PARAM block;
  QVSTAT4_PrepareParam(&block);
  block.app_key = kStatAppKey;
  block.product = kStatProduct;
  block.version = version.c_str();
  block.channel = channel.c_str();
  block.peer_id = peer_id.c_str();
  block.flag = kStatFlag;
  // Without a work directory (before the installer entry ran) the paths would name files at the
  // root of the drive: the library's defaults stay instead.
  if (!install.work_dir.empty()) {
    block.local_stat = local.c_str();
    block.storage_stat = storage.c_str();
  }
  const int initialised = QVSTAT4_InitParam(&block, &handle_);
  QVSTAT4_StartOnlineStat(kOnlineStatKind, kOnlineStatInterval, handle_);
  return initialised != 0;
}

void LuaQVStat::Uninit() { QVSTAT4_Uninit(handle_); }

void LuaQVStat::SetUserId(std::uint32_t user_id) { QVSTAT4_SetUserID(user_id, handle_); }

bool LuaQVStat::TrackClick(const std::string& name) { return QVSTAT4_TrackClick(name.c_str(), handle_) != 0; }

bool LuaQVStat::TrackEvent(const std::string& a, const std::string& b, const std::string& c,
                           const std::string& d) {
  return QVSTAT4_TrackEvent(a.c_str(), b.c_str(), c.c_str(), 0, 0, 0, 0, d.c_str(), handle_) != 0;
}

namespace {

namespace kit = qv::binding;

// The native object as the kit's global object: its getter creates the one LuaQVStat.
struct stat_object : LuaQVStat {
  static constexpr kit::global_row rows[] = {{"Tovrin.QVStat.Obj", "Tovrin.QVStat.Class"}};
  // Called on anything but the object, a method gives no value at all.
  static int wrong_self(lua_State*) { return 0; }
};
using stat_class = kit::global_object<stat_object>;

// A text argument: a string's bytes, a number's text, "" for anything else.
std::string text_arg(lua_State* L, int index) { return std::string(kit::text(L, index)); }

int Init(lua_State* L) {
  return stat_class::method(L, false, [&](stat_object& bridge) {
    return kit::push_value(L, bridge.Init(text_arg(L, 2), CurrentInstallTexts()));
  });
}

int Uninit(lua_State* L) {
  return stat_class::method(L, kit::nothing, [](stat_object& bridge) {
    bridge.Uninit();
    return 0;
  });
}

int SetUserId(lua_State* L) {
  // A number or a numeric string (Lua's own coercion); anything else is 0.
  const lua_Number n = lua_isnumber(L, 2) ? lua_tonumber(L, 2) : 0;
  return stat_class::method(L, kit::nothing, [n](stat_object& bridge) {
    bridge.SetUserId(kit::to_wrapped<std::uint32_t>(n));
    return 0;
  });
}

int TrackClick(lua_State* L) {
  return stat_class::method(
      L, false, [&](stat_object& bridge) { return kit::push_value(L, bridge.TrackClick(text_arg(L, 2))); });
}

int AddStat(lua_State* L) {
  return stat_class::method(L, false, [&](stat_object& bridge) {
    return kit::push_value(L, bridge.TrackEvent(text_arg(L, 2), "", "", text_arg(L, 3)));
  });
}

int TrackEvent(lua_State* L) {
  // The runtime's own type check of the object: a script error, raised before any C++ object
  // exists in this frame.
  if (stat_class::self(L) == nullptr) kit::raise_type_error(L, 1, stat_object::rows[0].class_name);
  return stat_class::method(L, false, [&](stat_object& bridge) {
    return kit::push_value(L,
                           bridge.TrackEvent(text_arg(L, 2), text_arg(L, 3), text_arg(L, 4), text_arg(L, 5)));
  });
}

constexpr QVLRT_METHOD kStatMethods[] = {
    {"Init", Init, 0},           {"Uninit", Uninit, 0},
    {"SetUserId", SetUserId, 0}, {"TrackClick", TrackClick, 0},
    {"AddStat", AddStat, 0},     {"TrackEvent", TrackEvent, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

LuaQVStat* LuaQVStat::GetInstance() { return static_cast<stat_object*>(stat_class::instance(0)); }

void RegisterStatistics(QVLRT_ENV env) { stat_class::register_in(env, kStatMethods); }

}  // namespace qv::stat
