// AsynFileHandle: the file AsynCreateFile opened, shared between the operation that made it (a
// pool thread) and the script object Tovrin.ORN.ASYN.FileHandle.Class that hands it to the
// script. Reference counted (interlocked): the script object holds one reference and gives it
// back in __gc; the file is closed by Close or when the last reference goes, whichever comes
// first.
//
// A closed handle stays marked closed: a second Close, and the release of the last reference
// after a Close, close nothing, so a descriptor number reused by a file opened in between is
// never closed by mistake.
#pragma once

#include <mutex>

#include "QVLuaRuntime.h"
#include "platform/file_ops.h"
#include "setup/scriptlib/async/ref_base.h"

namespace Tovrin::ORN {

class AsynFileHandle : public RefBaseT<MultiThreadModel> {
 public:
  // Takes over `f`; one reference, the caller's.
  static AsynFileHandle* Create(platform::file f);

  // Closes the file once. True when this call closed it; false when it was closed already.
  bool Close();
  bool IsOpen();

 private:
  explicit AsynFileHandle(platform::file f) : file_(std::move(f)) {}
  ~AsynFileHandle() override = default;  // platform::file closes what is still open

  std::mutex lock_;
  platform::file file_;  // invalid once closed
};

inline constexpr char kFileHandleClass[] = "Tovrin.ORN.ASYN.FileHandle.Class";

// Registers the class Tovrin.ORN.ASYN.FileHandle.Class (Close, __gc).
void RegisterFileHandleClass(QVLRT_ENV env);
// Pushes a script object holding a new reference on `handle` (nil for null).
void PushFileHandle(lua_State* L, AsynFileHandle* handle);

}  // namespace Tovrin::ORN
