// Script classes of the utilities: qv.filesystem.{path,file,disk,dir}_utility (the path utility
// also as qv.pathsystem.path_utility), qv.product.tovrin.ravelon_url, qv.product.tovrin.peerid,
// qv.config.config (+ factory), qv.win32.version_utility and qv.win32.shell_utility.
#pragma once

#include "QVLuaRuntime.h"

namespace qv::scriptlib {

void RegisterConfig(QVLRT_ENV env);  // class, then factory
void RegisterDirUtility(QVLRT_ENV env);
void RegisterDiskUtility(QVLRT_ENV env);
void RegisterFileUtility(QVLRT_ENV env);
void RegisterPathUtilities(QVLRT_ENV env);  // qv.filesystem.path_utility, qv.pathsystem.path_utility
void RegisterPeerId(QVLRT_ENV env);
void RegisterRavelonUrl(QVLRT_ENV env);
void RegisterVersionUtility(QVLRT_ENV env);
void RegisterShellUtility(QVLRT_ENV env);

}  // namespace qv::scriptlib
