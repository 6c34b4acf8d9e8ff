// The statistics bridge: the global script object Tovrin.QVStat.Obj (class Tovrin.QVStat.Class),
// through which the installer scripts report usage to the statistics library qvstat4. The
// library is reached only through its C entry points (qvstat4.h); what the bridge passes comes
// from the install engine's public getters.
//
// Script methods, in table order (obj:Method(...)):
//   Init(peer_id) -> boolean   prepares the library's parameter block, fills the installer's
//                              members, initialises (the object keeps the handle), then starts
//                              online statistics (0, 5) whatever the initialisation answered;
//                              the result is the initialisation's
//   Uninit()                   no result
//   SetUserId(number)          no result; the number reduced modulo 2^32
//   TrackClick(name) -> boolean
//   AddStat(a, b) -> boolean   an event a, "", "", 0, 0, 0, 0, b
//   TrackEvent(a, b, c, d) -> boolean   an event a, b, c, 0, 0, 0, 0, d
// Called on anything but the statistics object, the first five give no value at all, and
// TrackEvent raises the runtime's "bad argument #1" type error.
//
// Arguments never raise errors (statistics must not break a UI script): a text argument that is
// a number passes its text as Lua writes it, anything else but a string passes "" (never a null
// pointer). Texts go to the library as the script's bytes (UTF-8 unchanged, cut at an embedded
// zero, since the library takes C strings); only the channel in the block is converted, to the
// ANSI code page. SetUserId takes a number or a numeric string; anything else passes 0.
//
// Init before the installer entry handed over the work directory leaves the two file members at
// the library's defaults rather than naming files at the root of the drive (the library then
// refuses to initialise). Before Init, and after Uninit, calls pass the empty (or the released) handle, which
// the library refuses: false, nothing recorded. A second Init initialises again and keeps the new handle; the
// old one is not released (nothing reports through it any more).
#pragma once

#include <cstdint>
#include <string>

#include "QVLuaRuntime.h"

namespace qv::stat {

// The installer's members of the parameter block.
inline constexpr char kStatAppKey[] = "c3RhdGJyaWRnZWtleTAwMDEAAQ==";  // Base64, passed as text
inline constexpr char kStatProduct[] = "qvfiletransfer";
inline constexpr std::int32_t kStatFlag = 1;
inline constexpr char16_t kLocalStatFile[] = u"\\local_stat.xml";
inline constexpr char16_t kStorageStatFile[] = u"\\storage_stat.xml";
// QVSTAT4_StartOnlineStat's arguments.
inline constexpr int kOnlineStatKind = 0;
inline constexpr int kOnlineStatInterval = 5;

// What Init takes from the install engine.
struct StatInstallTexts {
  std::u16string work_dir;         // as the installer entry received it
  std::u16string package_version;  // empty until the install worker starts
  std::u16string program_version;  // the running program's file version: what the worker sets
  std::u16string channel;
};

// Read from the install manager and install variables (UI thread).
StatInstallTexts CurrentInstallTexts();

// The version the block carries: the package version, or while the worker has not set it yet,
// the text it will set. (An empty version would go into every record sent before the install.)
std::u16string StatVersion(const StatInstallTexts& install);

class LuaQVStat {
 public:
  // The one object, created on first use (by the script object's getter, or here).
  static LuaQVStat* GetInstance();

  bool Init(const std::string& peer_id, const StatInstallTexts& install);
  void Uninit();
  void SetUserId(std::uint32_t user_id);
  bool TrackClick(const std::string& name);
  bool TrackEvent(const std::string& a, const std::string& b, const std::string& c, const std::string& d);

  std::uint32_t handle() const { return handle_; }

 private:
  std::uint32_t handle_ = 0;  // filled in by QVSTAT4_InitParam; 0 until then
};

// Registers Tovrin.QVStat.Obj (registration row 4).
void RegisterStatistics(QVLRT_ENV env);

}  // namespace qv::stat
