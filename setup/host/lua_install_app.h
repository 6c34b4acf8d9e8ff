// The setup script object: `Tovrin.QVBexmere.Setup.obj` of class `Tovrin.QVBexmere.Setup.cls`.
// Its methods read and set the install manager's settings, start the install, run programs and
// answer questions about the machine; "InstallStatusChanged" and "InstallProgerssChanged" carry
// the install's course to script handlers.
//
// Arguments of the wrong type raise the runtime's "bad argument" error. Called on anything but
// the setup object, or stopped by a C++ failure (out of memory), a method does nothing and gives
// its failure result: cookie 0 from AttachEvent, -1 from GetFreePartitionSpace, false from
// IsFilePathValid and SetInstallPath, no value (the script sees nil) from the methods that give
// nothing or may give nothing (FolderDialog, PathAppend, ReadRegString), and nil from the rest.
#pragma once

#include <cstdint>

#include "QVLuaRuntime.h"
#include "setup/events/lua_event.h"
#include "setup/install/install_manager.h"

class LuaInstallApp : public qv::install::IInstallEvent {
 public:
  // The one instance, created on first use (by the registration's getter) and never destroyed.
  static LuaInstallApp* GetInstance();

  void OnStatusChanged(std::int32_t status) override;
  void OnProgressChanged(std::int32_t progress) override;

  // Makes this object a listener of the install manager (once), then attaches the handler at
  // stack index `index`. The cookie, or 0 when the value is not a function.
  std::int32_t AttachEvent(const std::u16string& name, lua_State* L, int index);
  void DetachEvent(const std::u16string& name, std::int32_t cookie);

 private:
  LuaInstallApp() = default;
  Tovrin::ORN::CLuaMultiEventContainer events_;
  bool listening_ = false;
};

// The object name, class name and method table, registered as row 2 of the script classes.
void RegisterSetupObject(QVLRT_ENV env);
