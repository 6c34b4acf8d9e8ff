// The relay client's script classes (registration row 3):
//
// Global object Tovrin.PathnetSetup.ShubClient.Factory (class Tovrin.PathnetSetup.ShubClient.Class):
//   CreateShubClient(mode) -> client   a new relay client in the process-wide list (mode 0: the
//                                      overlapped TcpClient; mode 1: the message-driven socket;
//                                      other modes have no transport and Start refuses with
//                                      20100001)
//   CreateBuffer(length) -> buffer     a zero-filled Tovrin.ORN.BufferHandle.Class of that many
//                                      bytes (0 to 256 MiB), nil otherwise
//   CreateBufferStream(buffer) -> stream
//                                      a Tovrin.ORN.BufferStream.Class over the buffer at position
//                                      0, nil for anything but a buffer
// CreateBuffer and CreateBufferStream are this project's additions: the request callback must
// return buffers, and scripts had no way to make one.
//
// Class Tovrin.PathnetSetup.ShubClient, methods in table order (a wrong object, or a client that
// was deleted after it finished, gives nil):
//   SetServerInfo(host, port, method = "POST", header_host = host) -> 1 or 0
//                 host is the connection target, header_host goes into the "Host" line
//   SetCallBack(request, answer, failure) -> 1 or 0; anything but three functions raises
//                 "function expect"
//   Start() -> 1 or 0
//   SetRetryTimes(n) -> 1
//   SetTimeOut(milliseconds) -> 1 (0 keeps the time-out)
//
// Callbacks: request() -> buffer H, h, buffer B, b; answer(header_stream, body_stream);
// failure(attempt, code) -> true to stop, false to retry.
#pragma once

#include <cstdint>

#include "QVLuaRuntime.h"

namespace qv::relay {

inline constexpr char kFactoryObject[] = "Tovrin.PathnetSetup.ShubClient.Factory";
inline constexpr char kFactoryClass[] = "Tovrin.PathnetSetup.ShubClient.Class";
inline constexpr char kClientClass[] = "Tovrin.PathnetSetup.ShubClient";
inline constexpr std::uint32_t kMaxScriptBuffer = 256u * 1024 * 1024;

// The factory object, then the client class.
void RegisterRelayClient(QVLRT_ENV env);

}  // namespace qv::relay
