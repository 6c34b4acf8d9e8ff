// Registration of the utility and codec script classes. The installer library's first
// registration row calls these parts in this order, with the HTTP classes of setup/net between
// the first and the second:
//   RegisterUtilitiesAndPeerId         qv.config.config, qv.config.config.factory,
//                                      qv.filesystem.dir_utility, .disk_utility, .file_utility,
//                                      qv.filesystem.path_utility, qv.pathsystem.path_utility,
//                                      qv.product.tovrin.peerid, qv.product.tovrin.ravelon_url
//   (RegisterHttpClasses, setup/net)
//   RegisterVersionAndShellUtilities   qv.win32.version_utility, qv.win32.shell_utility
//   RegisterCodecs                     qv.crypto.aes + factory, qv.crypto.base64,
//                                      qv.crypto.md5 + factory; then what users of these classes
//                                      need besides: the int64 library in L and the classes
//                                      Tovrin.ORN.BufferHandle.Class, Tovrin.ORN.BufferStream.Class
//   RegisterUrlUtility                 qv.win32.net.url_utility
#pragma once

#include "QVLuaRuntime.h"

namespace qv::scriptlib {

void RegisterUtilitiesAndPeerId(QVLRT_ENV env, lua_State* L);
void RegisterVersionAndShellUtilities(QVLRT_ENV env, lua_State* L);
void RegisterCodecs(QVLRT_ENV env, lua_State* L);
void RegisterUrlUtility(QVLRT_ENV env, lua_State* L);

}  // namespace qv::scriptlib
