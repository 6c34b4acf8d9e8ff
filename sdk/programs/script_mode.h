// The client stand-in as a host of the script runtime, as the real client hosts the account
// module: QVBexmere.exe -script:<file> [-timeout:<milliseconds>]
//
// The program loads QVLuaRuntime.dll and then LuaQVAccount.dll from its own folder (the module's
// load-time code registers its classes and loads QVAccount.dll from the same folder), runs the
// script file in the default runtime, and pumps its message loop until the script calls
// HostExit(code) (during its run or later, from an event handler); the program's exit code is
// then that code. Globals the script gets beside the runtime's own: HostExit(code) and
// host_folder (the program's folder, UTF-8 native path).
//
// Exit codes of the host itself: 2 bad arguments, 3 the runtime cannot be loaded, 4 the script
// cannot be loaded or raised an error while it ran, 5 the time bound (default 30000 ms) passed
// before HostExit. A missing LuaQVAccount.dll is reported on standard error; the script runs
// without it.
#pragma once

#include <cstdint>
#include <string>

namespace sdk_programs {

inline constexpr int kScriptBadArguments = 2;
inline constexpr int kScriptNoRuntime = 3;
inline constexpr int kScriptFailed = 4;
inline constexpr int kScriptTimedOut = 5;
inline constexpr std::uint32_t kScriptDefaultTimeoutMs = 30000;

int run_script_mode(const std::string& script_path, std::uint32_t timeout_ms);

}  // namespace sdk_programs
