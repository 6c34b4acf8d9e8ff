// Script classes of the codecs: qv.win32.net.url_utility, qv.crypto.md5 (+ factory),
// qv.crypto.base64, qv.crypto.aes (+ factory), the int64 library, and the byte buffers
// Tovrin.ORN.BufferHandle.Class / Tovrin.ORN.BufferStream.Class.
#pragma once

#include <cstdint>

#include "QVLuaRuntime.h"

namespace qv::scriptlib {

inline constexpr const char kUrlUtilityObject[] = "qv.win32.net.url_utility";
inline constexpr const char kMd5Class[] = "qv.crypto.md5";
inline constexpr const char kMd5FactoryObject[] = "qv.crypto.md5.factory";
inline constexpr const char kBase64Object[] = "qv.crypto.base64";
inline constexpr const char kAesClass[] = "qv.crypto.aes";
inline constexpr const char kAesFactoryObject[] = "qv.crypto.aes.factory";

void RegisterUrlUtility(QVLRT_ENV env);
void RegisterMd5(QVLRT_ENV env);  // class, then factory
void RegisterBase64(QVLRT_ENV env);
void RegisterAes(QVLRT_ENV env);  // class, then factory
// Tovrin.ORN.BufferHandle.Class and Tovrin.ORN.BufferStream.Class. Native code hands buffers
// and streams to scripts with qv::binding::push_buffer / push_stream (setup/binding/push.h).
void RegisterBufferClasses(QVLRT_ENV env);

// The int64 library in a Lua state: the global table int64, package.loaded.int64 and
// package.preload.int64 (so require "int64" finds it), and the registry entry "int64"; the
// table is the metatable of every int64 value.
void OpenInt64Library(lua_State* L);
// int64 values themselves are pushed and read with qv::binding::push_int64 / to_int64.

}  // namespace qv::scriptlib
