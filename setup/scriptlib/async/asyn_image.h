// Tovrin.ORN.Asyn.Image (class Tovrin.ORN.Asyn.Image.Class): bitmaps and icons loaded on the
// operation controller's pool and handed to scripts as UI-engine objects on the UI thread.
//
//   AsynLoadBitmapFromFile(path, color type, callback, user)
//       callback(bitmap or nil, success, user, cancelled)
//   AsynLoadIconFromFile(path, width, height, callback, user)
//       callback(icon or nil, success, user, cancelled)
//   LoadBitmapFromFile(path, color type) -> bitmap or nil (synchronous)
// The two asynchronous methods answer 0 and the operation id, or 50 and 0 when the operation
// could not be queued (it then never calls back).
#pragma once

#include <string>

#include "QVGraphicPlus.h"
#include "QVLuaRuntime.h"

namespace Tovrin::ORN {

inline constexpr char kAsynImageObject[] = "Tovrin.ORN.Asyn.Image";
inline constexpr char kAsynImageClass[] = "Tovrin.ORN.Asyn.Image.Class";

// Which loader an icon path goes to first.
enum class IconLoader {
  module_file,  // an existing ".exe" (any case); the extended loader when that gives nothing
  icon_file,    // an existing ".ico": the plain icon-file loader, nothing else
  extended,     // anything else, a missing ".exe" or ".ico" included
};
IconLoader ChooseIconLoader(std::u16string_view path);

// The worker's icon load: COM initialised for the calling thread around it, the graphics calls
// under one process-wide lock, so icon loads of several workers never overlap. One reference
// for the caller, or null.
QVGP_ICON LoadIconForPath(std::u16string_view path, int width, int height);

// Row 8 of the registration.
void RegisterAsynImage(QVLRT_ENV env);

}  // namespace Tovrin::ORN
